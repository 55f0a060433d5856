#pragma once
// The application's model of config.json in the user's data folder: the file's object as the
// application sees it, typed lookups, and changes through the settings-file writer. It has no
// watcher of its own: the project places, which watch the file, have it reload after every reload
// of theirs. Main thread only.

#include <functional>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <vector>

#include <QObject>

namespace velmor {

class ConfigFileAccess;
class GrantsAccess;
class VelmorFolder;

class VelmorConfig : public QObject {
    Q_OBJECT
public:
    struct Limit {
        std::string key;
        std::string label;
        int value;
        int low;
        int high;
        std::string advice;
    };
    static const std::vector<Limit>& limitDefaults();

    static constexpr const char* kSavedLine = "Saved. It takes effect when the current run finishes.";
    static constexpr const char* kNoFolder = "Choose your Velmor folder first.";
    // Before the refusal of a change of config.json that the grant switch has already made.
    static constexpr const char* kSwitchLag =
        "Velmor goes by your switch, but config.json still says otherwise: ";

    VelmorConfig(VelmorFolder* folder, ConfigFileAccess* files, GrantsAccess* grants,
                 QObject* parent = nullptr);
    ~VelmorConfig() override;

    int revision() const { return m_revision; }
    const std::optional<std::string>& problem() const { return m_problem; }
    const std::optional<std::string>& savedLine() const { return m_savedLine; }
    const nlohmann::json& values() const { return *m_values; }

    std::optional<std::string> file() const;
    void reload();
    std::optional<bool> boolValue(const std::string& key) const;
    std::optional<long long> intValue(const std::string& key) const;
    // The name the person gave ("user_name"), when it is a string.
    std::optional<std::string> userName() const;
    void set(const std::string& key, const std::optional<nlohmann::json>& value);
    std::optional<std::string> change(bool allowDirectBeforeInstall,
                                      std::function<void(nlohmann::json&)> edit);

signals:
    void revisionChanged(int revision);
    void problemChanged();
    void savedLineChanged();
    // A write failed on its way, after it was accepted: the project places read the file again.
    void writeFailed();

private:
    std::optional<nlohmann::json> entry(const std::string& key) const;
    void setProblem(std::optional<std::string> problem);
    void setSavedLine(std::optional<std::string> line);
    void bump();

    VelmorFolder* m_folder;
    ConfigFileAccess* m_files;
    GrantsAccess* m_grants;

    int m_revision = 0;
    std::optional<std::string> m_problem;
    std::optional<std::string> m_savedLine;
    std::unique_ptr<nlohmann::json> m_values;
    std::optional<std::string> m_unreadable;
};

}  // namespace velmor
