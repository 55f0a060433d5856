#pragma once
// Settings-file access without a runner: the runner bridge's guarded read (no link, no second
// hard link, a plain file of at most 8 MiB holding one JSON object) and a direct atomic write in
// the file's own key order. The application uses the runner-mediated writer; tests use this. A direct write
// is not recorded as an own write: the places simply reload once more after it.

#include <map>

#include <QObject>

#include "Velmor/core/ConfigFileAccess.h"

namespace velmor {

class DirectConfigFile : public QObject, public ConfigFileAccess {
    Q_OBJECT
public:
    static constexpr std::size_t kMaxBytes = 8388608;

    explicit DirectConfigFile(QObject* parent = nullptr);

    Result<nlohmann::json> read(const std::string& path) override;
    std::optional<nlohmann::json> visible(const std::string& path) override;
    bool isPending(const std::string& path) override;
    std::optional<std::string> update(const std::string& path, bool allowDirectBeforeInstall,
                                      const Edit& edit, Completion done) override;
    std::optional<OwnWrite> ownWrite(const std::string& path) override;

    // The refusal sentence for a link, a second hard link or a non-plain file at `path`.
    static std::optional<std::string> unsafe(const std::string& path);

private:
    std::map<std::string, OwnWrite> m_ownWrites;
};

}  // namespace velmor
