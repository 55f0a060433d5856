#pragma once
// The project places listed in config.json (`repos_folders`, then `repos`), whether each exists
// and is granted, the grants the user gave (plain paths the user chose in a panel, kept in the
// settings under velmorPlaceBookmarks), the scan for repos and the watch for hand edits.
//
// The static members are the order-keeping writer of the settings files: they turn an object
// into the file's new text with the keys in the order they already stand in the file (top level
// and one level down), new keys after them in ascending order, two spaces per level. They hold
// no state and any thread may call them.
//
// The model itself runs on the main thread and publishes with signals.

#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <QObject>

#include "Velmor/core/Clock.h"
#include "Velmor/core/PanelRequest.h"
#include "Velmor/core/SettingsKeys.h"
#include "platform/watch/FileWatch.h"
#include "shared/core/Status.h"

class QSettings;

namespace velmor {

class ConfigFileAccess;
class VelmorConfig;
class VelmorFolder;

class VelmorPlaces : public QObject {
    Q_OBJECT
public:
    static constexpr const char* kBookmarksKey = defaults::kPlaceBookmarks;
    static constexpr int kHandEditDelayMs = 300;

    enum class Kind { Folder, Repo };
    static const char* rawValue(Kind kind) { return kind == Kind::Folder ? "folder" : "repo"; }

    struct Place {
        std::string written;  // as it stands in config.json
        Kind kind = Kind::Folder;
        std::string path;  // expanded and standardised
        bool exists = false;
        bool granted = false;
        std::string id() const { return std::string(rawValue(kind)) + ":" + written; }
        bool operator==(const Place&) const = default;
    };

    struct Repo {
        std::string name;
        std::string path;
        bool operator==(const Repo&) const = default;
    };
    struct Scan {
        std::vector<Repo> repos;
        std::vector<Repo> leftOut;  // a name already taken by an earlier repo
    };

    // Adding and removing a place writes through `config`, config.json's model, which reads the
    // file again after every reload of the places. `panels` runs the open panels of add() and
    // allow(). `timers` runs the hand-edit debounce; a QtClock of its own when null.
    VelmorPlaces(VelmorFolder* folder, QSettings* settings, ConfigFileAccess* files, VelmorConfig& config,
                 std::string home, std::unique_ptr<FileWatch> watch, PanelRun panels, Clock* timers = nullptr,
                 QObject* parent = nullptr);
    ~VelmorPlaces() override;

    const std::vector<Place>& places() const { return m_places; }
    const std::optional<std::string>& problem() const { return m_problem; }
    int revision() const { return m_revision; }

    void reload();
    void add();
    void add(const std::vector<std::string>& chosen);
    void allow(const Place& place);
    void remove(const Place& place);
    bool grantedByUser(const std::string& path) const;
    bool covered(const std::string& path) const;
    std::optional<Place> ungrantedPlace(const std::optional<std::string>& repoName) const;
    std::optional<std::string> repoURL(const std::string& name) const;
    Scan scan() const;
    std::string written(const std::string& path) const { return written(path, m_home); }
    // Held grants: standardised path of the granted folder to that folder.
    const std::map<std::string, std::string>& held() const { return m_held; }

    static std::string written(const std::string& path, const std::string& home);
    // "~" and "~/rest" expanded against `home`, everything else unchanged.
    static std::string expanded(const std::string& entry, const std::string& home);

    // --- Order-keeping writer ---
    // The new text of the file at `filePath` for `settings` (an object), in the file's own order.
    static Result<std::string> configData(const nlohmann::json& settings, const std::string& filePath);
    // The same, given the file's present text (empty when there is none).
    static Result<std::string> configText(const nlohmann::json& settings, std::string_view fileText);
    static Result<std::string> encode(const nlohmann::json& value, const std::string& indent,
                                      const std::vector<std::string>& order);
    static std::vector<std::string> topLevelKeys(std::string_view text);
    static std::vector<std::string> nestedKeys(std::string_view text, std::string_view key);

signals:
    void placesChanged();
    void problemChanged();
    void revisionChanged(int revision);

private:
    void setProblem(std::optional<std::string> problem);
    void publish(std::vector<Place> places);
    void bumpRevision();
    void restoreGrants();
    void keepGrant(const std::string& path);
    void saveBookmark(const std::string& path);
    void dropBookmark(const std::string& path);
    void release(const std::string& path);
    std::map<std::string, std::string> storedBookmarks() const;
    void storeBookmarks(const std::map<std::string, std::string>& all);
    void watch();
    void handEdit();

    // Constant after construction
    VelmorFolder* m_folder;
    QSettings* m_settings;
    ConfigFileAccess* m_files;
    std::string m_home;
    std::unique_ptr<FileWatch> m_watch;
    VelmorConfig& m_config;
    PanelRun m_panels;

    std::vector<Place> m_places;
    std::optional<std::string> m_problem;
    std::optional<std::string> m_unreadable;
    int m_revision = 0;
    std::map<std::string, std::string> m_held;
    std::unique_ptr<Clock> m_ownTimers;
    Clock& m_timers;
    Clock::Ticket m_pendingEdit = 0;
};

}  // namespace velmor
