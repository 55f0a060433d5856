#pragma once
// The installer of Velmor's hook entries in Claude Code's settings.json. Nothing is written
// without a preview: every change is first computed as the complete new file and published as a
// Plan with its line diff, and only apply() writes it, through the guarded write that refuses a
// file changed since the preview and keeps a dated backup. It also copies the relay into the
// Claude folder, puts the last backup back, takes out another notch app's (Tirvak's) entries and
// moves aside skills whose names clash with the engine's. The folder in use is forgotten after
// every action that writes, so each write starts from a fresh choice.
//
// A QObject on the main thread; file work runs synchronously there. Views observe changed().

#include <QObject>
#include <QString>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Velmor/core/SettingsKeys.h"
#include "Velmor/hookinstall/ClaudeStartMode.h"
#include "Velmor/hookinstall/HookEntries.h"

class QSettings;

namespace velmor {

class HookInstaller : public QObject {
    Q_OBJECT

public:
    enum class PlanKind { Install, Remove, RemoveTirvak };

    // What settings.json held before Velmor wrote its mode there.
    struct ModeRecord {
        std::optional<std::string> before;  // source text; nullopt: no mode
        bool madePermissions = false;
        bool operator==(const ModeRecord&) const = default;
    };

    struct Plan {
        PlanKind kind = PlanKind::Install;
        std::string settings;                 // settings.json in the chosen folder
        std::optional<std::string> original;  // the file as read for the preview; nullopt: none
        std::string newBytes;                 // the complete new file
        // A removal from a file that an install made, leaving nothing else in it: the file goes
        // (to a dated backup) as there was none before, rather than staying as "{}".
        bool takesFileAway = false;
        std::vector<HookEntries::DiffLine> diff;
        // Install: the mode new sessions start in, read for this preview.
        std::optional<ClaudeStartMode::Reading> startMode;
        bool offersAskFirst = false;           // auto mode, set where Velmor may change it
        bool writesMode = false;               // newBytes holds "defaultMode": "default"
        std::optional<ModeRecord> modeRecord;  // when writesMode: what it replaces
    };

    struct UserFolder {
        std::string top;
        bool isDemo = false;
    };

    // Everything from outside, so that tests can hand in their own.
    struct Deps {
        std::string home;                      // from the password database
        std::optional<std::string> configDir;  // CLAUDE_CONFIG_DIR when set and absolute
        // Stands in for the open panel: the folder the user chose, nullopt when cancelled.
        // Defaults to the Claude folder itself (configDir, else ~/.claude).
        std::function<std::optional<std::string>()> pickFolder;
        std::string relaySource;  // velmor-hook beside the application's program; empty: not found
        // The user's chosen folder and whether it is the demo folder; nullopt when none is chosen.
        std::function<std::optional<UserFolder>()> userFolder;
        QString settingsFile;  // user defaults (INI)
        std::function<void(const std::string&)> log;
        std::function<std::chrono::system_clock::time_point()> now;

        // This account's folders and this program's relay, with the user's folder from `userFolder`.
        static Deps forCurrentUser(std::function<std::optional<UserFolder>()> userFolder);
    };

    static constexpr const char* kInstalledKey = defaults::kClaudeHookInstalled;
    static constexpr const char* kBookmarkKey = defaults::kClaudeFolderBookmark;
    static constexpr const char* kMadeKey = defaults::kClaudeSettingsMade;
    static constexpr const char* kModeBeforeKey = defaults::kClaudeModeBefore;
    static constexpr const char* kPermissionsMadeKey = defaults::kClaudePermissionsMade;

    explicit HookInstaller(Deps options, QObject* parent = nullptr);
    ~HookInstaller() override;

    // The Claude folder: CLAUDE_CONFIG_DIR when given, else ~/.claude.
    static std::string claudeFolder(const std::string& home, const std::optional<std::string>& configDir);
    // A path for display with the home folder written "~".
    static std::string shown(const std::string& path, const std::string& home);
    std::string shown(const std::string& path) const { return shown(path, m_options.home); }
    static const char* kindName(PlanKind kind);

    // Published state.
    const std::optional<std::string>& claudeDir() const { return m_claudeDir; }
    const std::optional<Plan>& plan() const { return m_plan; }
    std::optional<bool> installed() const { return m_installed; }
    bool tirvakFound() const { return m_tirvakFound; }
    const std::optional<std::string>& message() const { return m_message; }
    const std::optional<std::string>& failure() const { return m_failure; }
    const std::optional<std::string>& lastBackup() const { return m_lastBackup; }
    const std::vector<std::string>& clashes() const { return m_clashes; }
    bool showingClashes() const { return m_showingClashes; }
    // "Ask me first": whether an install in auto mode also makes Claude Code ask. On by default.
    bool askFirst() const { return m_askFirst; }
    // Velmor's mode edit that a removal takes back; nullopt when Velmor wrote no mode.
    std::optional<ModeRecord> modeRecord() const;
    std::optional<std::string> asideFolder() const;

    // What the views may change.
    void cancelPlan();
    void setShowingClashes(bool on);
    void setAskFirst(bool on);  // remakes a waiting install preview
    void clearNotes();          // message and failure, when the panel closes

    void choose(std::optional<PlanKind> preview);
    void preview(PlanKind kind);
    void apply();
    void restoreLastBackup();
    void moveClashesAside();

signals:
    void changed();

private:
    std::optional<std::string> granted();
    void use(const std::string& folder, std::optional<PlanKind> preview);
    // These change state without publishing; the public operation that calls them publishes once.
    void refresh();
    void makePlan(PlanKind kind);
    void findClashes();
    ClaudeStartMode::Reading readStartMode(const OrderedJSON& userDocument,
                                           const std::string& userPath) const;
    void storeModeRecord(const std::optional<ModeRecord>& record);
    std::string ownCommand() const;
    bool madeByInstall(const std::string& settings) const;
    void log(const std::string& text) const;
    std::chrono::system_clock::time_point now() const;

    // Constant after construction.
    Deps m_options;
    std::unique_ptr<QSettings> m_defaults;

    std::optional<std::string> m_claudeDir;
    std::optional<Plan> m_plan;
    std::optional<bool> m_installed;
    bool m_tirvakFound = false;
    std::optional<std::string> m_message;
    std::optional<std::string> m_failure;
    std::optional<std::string> m_lastBackup;
    std::vector<std::string> m_clashes;
    bool m_showingClashes = false;
    bool m_askFirst = true;
    std::optional<ModeRecord> m_modeRecord;
    // The record as it was before the last write, which putting the backup back restores.
    std::optional<ModeRecord> m_modeRecordBeforeLastWrite;
};

}  // namespace velmor
