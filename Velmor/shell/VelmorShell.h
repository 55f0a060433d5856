#pragma once
// Puts the application together: the private folders, the settings file, the shell's models,
// the other subsystems' entries (ShellServices), the single-instance hand-over and the delegate.
// It owns every long-lived object of the application, makes each after what it reads and hands
// each to who needs it. Main thread only.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QObject>
#include <QSettings>

class QWidget;

#include "Velmor/shell/ShellServices.h"

namespace velmor {

class AppLogWriter;
class BoardIslandSource;
struct ChatAssembly;
class ConfigFileAccess;
class DesktopOpen;
class HookInstaller;
class IslandNeighbours;
class IslandWindowController;
struct IslandContext;
class Places;
class QtClock;
class ReduceMotion;
class RunnerConfigFile;
class RunnerGrantsAccess;
struct RunnerBridge;
class Screens;
class ShellCapture;
class ShellCharacter;
class ShellSetup;
class ShellSheet;
class ShellToday;
class SystemHostDesktop;
class SingleInstance;
class StatusItem;
class VelmorAppDelegate;
class VelmorConfig;
class VelmorDropEnvironment;
class VelmorBoard;
class VelmorFolder;
class VelmorHelperLink;
class VelmorScheduler;
class VelmorTalkInput;
class ShellReminders;
class VelmorCalendar;
class VelmorWork;
class VelmorWorkDraft;
class VelmorRemindersSeen;
class SleepWatch;
class VelmorHook;
class VelmorIsland;
class VelmorNotch;
class VelmorPlaces;
class VelmorStore;
class VelmorFirstSummary;
class VelmorNotNow;
class VelmorTimeline;

class VelmorShell : public QObject {
    Q_OBJECT
public:
    // `args` are the program's arguments without the program name.
    explicit VelmorShell(std::vector<std::string> args, QObject* parent = nullptr);
    ~VelmorShell() override;

    // False when another instance took our arguments (this process should exit 0).
    bool claimInstance();
    // Builds the models and runs the start-up order; then opens what we were started with.
    void launch();
    // Builds and wires every part, starting none of them (one turn of the event loop later the
    // first summary check and the sessions look run): the first half of launch().
    void assemble();

    VelmorAppDelegate* delegate() const { return m_delegate.get(); }
    ShellServices& services() { return m_services; }

private:
    void buildDefaults();
    void wireSubsystems();
    void wireIsland();
    void wireScheduler();
    void wireWork();
    QWidget* chatPage(QWidget* parent);
    // The runner's version as the chat learned it, else the installed copy's.
    std::optional<int> runnerVersion() const;
    bool confirmFolder(const std::string& path);

    // appendAppLog writes to the shell's writer from the first member to the last: it is taken
    // away only once every later member is gone, so their last lines are written too.
    struct LogInstall {
        explicit LogInstall(const Places& places);
        ~LogInstall();
    };

    std::vector<std::string> m_args;
    std::unique_ptr<Places> m_places;
    LogInstall m_log;
    std::unique_ptr<QSettings> m_settings;
    // The timers of the island, the board, the places, the hook server and the helper link.
    std::unique_ptr<QtClock> m_clock;
    // The desktop's reduce-motion setting; outlives the island that reads it.
    std::unique_ptr<ReduceMotion> m_reduceMotion;
    // Every drop's clock and reduce-motion preference; outlives every drop view.
    std::unique_ptr<VelmorDropEnvironment> m_dropEnvironment;
    std::unique_ptr<SingleInstance> m_instance;
    // Opens files, folders and links in other programs and shows files in the file manager, for
    // every page that hands something to the desktop.
    std::unique_ptr<DesktopOpen> m_desktopOpen;
    std::unique_ptr<RunnerBridge> m_runner;
    std::unique_ptr<RunnerConfigFile> m_configFile;
    std::unique_ptr<RunnerGrantsAccess> m_grantsAccess;
    std::unique_ptr<VelmorFolder> m_folder;
    std::unique_ptr<VelmorConfig> m_config;
    std::unique_ptr<VelmorPlaces> m_projectPlaces;
    std::unique_ptr<VelmorNotNow> m_notNow;
    std::unique_ptr<VelmorStore> m_store;
    std::unique_ptr<VelmorFirstSummary> m_firstSummary;
    std::unique_ptr<VelmorScheduler> m_scheduler;
    std::unique_ptr<SleepWatch> m_schedulerSleep;
    std::unique_ptr<VelmorCalendar> m_calendar;
    std::unique_ptr<VelmorWorkDraft> m_workDraft;
    std::unique_ptr<VelmorWork> m_work;
    std::unique_ptr<VelmorRemindersSeen> m_remindersSeen;
    std::unique_ptr<VelmorTimeline> m_timeline;
    // Each below outlives every member declared after it that reads it.
    std::unique_ptr<VelmorBoard> m_board;
    std::unique_ptr<VelmorHook> m_hook;
    std::unique_ptr<VelmorHelperLink> m_helperLink;
    std::unique_ptr<ChatAssembly> m_chat;
    // The words boxes' voice input; the chat's voice owns it.
    VelmorTalkInput* m_talk = nullptr;
    std::unique_ptr<HookInstaller> m_hookInstaller;
    std::unique_ptr<VelmorIsland> m_island;
    std::unique_ptr<VelmorNotch> m_notch;
    std::unique_ptr<IslandNeighbours> m_islandNeighbours;
    std::unique_ptr<ShellSheet> m_sheet;
    std::unique_ptr<ShellCapture> m_capture;
    std::unique_ptr<ShellToday> m_today;
    std::unique_ptr<ShellSetup> m_setup;
    std::unique_ptr<ShellCharacter> m_character;
    // Holds the character's stage and panel, the island and the board: ends before each of them.
    std::unique_ptr<ShellReminders> m_reminders;
    std::unique_ptr<SystemHostDesktop> m_hostDesktop;
    std::unique_ptr<BoardIslandSource> m_islandSource;
    std::unique_ptr<IslandContext> m_islandContext;
    std::unique_ptr<IslandWindowController> m_islandWindow;
    std::unique_ptr<StatusItem> m_statusItem;
    std::unique_ptr<Screens> m_screens;
    std::unique_ptr<VelmorAppDelegate> m_delegate;
    ShellServices m_services;
};

}  // namespace velmor
