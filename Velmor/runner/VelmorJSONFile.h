#pragma once
// The settings files of the data folder (config.json and jobs.json): a guarded read, and changes
// handed to the runner's setting verb one run at a time per file, with later edits stacked on the
// object still on its way. A queued write is followed until it shows in the file or the ledger
// records it; the application's own last write of each file is remembered so a hand-edit watcher
// can tell it apart. Main thread.

#include <QDateTime>
#include <QObject>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "Velmor/runner/VelmorSettingResult.h"
#include "shared/core/Status.h"

namespace velmor {

class VelmorRunner;

class VelmorJSONFile : public QObject {
    Q_OBJECT
public:
    static constexpr std::size_t kMaxBytes = 8 * 1024 * 1024;
    static constexpr int kMaxFollowUps = 300;

    struct Read {
        enum class Kind { Found, Refused, Missing };
        Kind kind = Kind::Missing;
        nlohmann::json object = nlohmann::json::object();
        std::string reason;
    };
    struct OwnWrite {
        std::string bytes;
        QDateTime until;
    };
    // Turns an object into the file's text, keeping the key order of the file at the path.
    using ConfigData =
        std::function<Result<std::string>(const nlohmann::json&, const std::string& existingPath)>;
    using Done = std::function<void(VelmorSettingResult)>;

    struct Deps {
        VelmorRunner* runner = nullptr;                         // required
        std::function<std::optional<std::string>()> folderTop;  // the user's folder in use
        ConfigData configData;                                  // required
        int followUpMs = 3000;
        int maxFollowUps = kMaxFollowUps;
    };

    explicit VelmorJSONFile(Deps deps, QObject* parent = nullptr);

    static Read read(const std::string& path);
    static std::optional<std::string> unsafe(const std::string& path);
    static bool same(const nlohmann::json& a, const nlohmann::json& b);

    std::optional<nlohmann::json> visible(const std::string& path);
    bool isPending(const std::string& path) const { return m_pending.count(path) > 0; }
    std::optional<OwnWrite> ownWrite(const std::string& path) const;
    // Gives the refusal sentence, or nothing when the write was done or accepted (then `done`
    // hears the outcome: written or failed, or queued first and later written or failed).
    std::optional<std::string> update(const std::string& path, bool allowDirectBeforeInstall,
                                      const std::function<void(nlohmann::json&)>& edit, Done done);

signals:
    // A change of the file at `path` is in the file (the project places read config.json again).
    void written(const std::string& path);

private:
    void send(const std::string& path);
    void finishSend(const std::string& path, const nlohmann::json& wanted, const QDateTime& since,
                    const std::optional<std::string>& before, std::vector<Done> waiters,
                    VelmorSettingResult result);
    void followQueued(const std::string& path, nlohmann::json wanted, QDateTime since,
                      std::optional<std::string> before, int tries,
                      std::function<void(VelmorSettingResult)> done);
    bool stillWanted(const std::string& path, const nlohmann::json& wanted) const;
    void scheduleFollowUp(const std::string& path, nlohmann::json wanted, QDateTime since,
                          std::optional<std::string> before, int tries,
                          std::function<void(VelmorSettingResult)> done);
    void finishWritten(const std::string& path, const std::function<void(VelmorSettingResult)>& done);
    std::vector<Done> takeWaiting(const std::string& path);

    Deps m_deps;
    std::map<std::string, nlohmann::json> m_pending;
    std::map<std::string, std::vector<Done>> m_waiting;
    std::set<std::string> m_inFlight;
    std::map<std::string, OwnWrite> m_ownWrite;
};

}  // namespace velmor
