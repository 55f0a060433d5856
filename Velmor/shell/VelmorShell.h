#pragma once
// Puts the application together: the private folders, the settings file, every model and view
// part, the single-instance hand-over and the delegate. It owns every long-lived object of the
// application and makes each after what it reads, handing it those by reference; they go in the
// reverse order. The desktop facilities come from one bag of factories, so the whole shell can be
// built over the platform fakes. Main thread only.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QObject>
#include <QSettings>

#include "Velmor/shell/ShellServices.h"
#include "platform/calendar/CalendarSource.h"
#include "platform/places/Places.h"

class QWidget;

namespace velmor {

class AudioCapture;
class BoardIslandSource;
class DesktopFileChooser;
class DesktopNotices;
class DesktopOpen;
class DueTimer;
class FileReveal;
class FileWatch;
class HookInstaller;
class IslandNeighbours;
class IslandWindowController;
class PanelHints;
class PointerCrossings;
class PointerMonitor;
class QtClock;
class ReduceMotion;
class RunnerConfigFile;
class RunnerGrantsAccess;
class Screens;
class ShellCapture;
class ShellCharacter;
class ShellReminders;
class ShellSetup;
class ShellSheet;
class ShellSheetView;
class ShellStage;
class ShellToday;
class SingleInstance;
class SleepWatch;
class SpeechRecognizer;
class StatusItem;
class SystemHostDesktop;
class UserTimers;
class VelmorAppDelegate;
class VelmorBoard;
class VelmorCalendar;
class VelmorConfig;
class VelmorDropEnvironment;
class VelmorFirstSummary;
class VelmorFolder;
class VelmorHelperLink;
class VelmorHook;
class VelmorIsland;
class VelmorManualModel;
class VelmorNotNow;
class VelmorNotch;
class VelmorNotchKeeper;
class VelmorPlaces;
class VelmorRemindersSeen;
class VelmorScheduler;
class VelmorSettingsVisit;
class VelmorStore;
class VelmorTalkInput;
class VelmorTimeline;
class VelmorWork;
class VelmorWorkDraft;
class WindowRaiser;
struct ChatAssembly;
struct IslandContext;
struct RunnerBridge;

class VelmorShell : public QObject {
    Q_OBJECT
public:
    // The desktop facilities the application stands on, each made by its factory when its user is
    // made. The program passes the real ones (VelmorApp.cpp); the whole-shell test its fakes.
    struct Deps {
        Places places;
        std::function<std::unique_ptr<SingleInstance>()> singleInstance;
        std::function<std::unique_ptr<FileReveal>(std::function<void(const std::string&)> openFolder)>
            fileReveal;
        std::function<std::unique_ptr<FileWatch>()> fileWatch;
        std::function<std::unique_ptr<CalendarSource>(CalendarSourceOptions)> calendarSource;
        std::function<std::unique_ptr<AudioCapture>()> audioCapture;
        std::function<std::shared_ptr<SpeechRecognizer>(const std::string& locale)> speechRecognizer;
        std::function<std::unique_ptr<DueTimer>()> dueTimer;
        std::function<std::unique_ptr<SleepWatch>()> sleepWatch;
        std::function<std::unique_ptr<ReduceMotion>()> reduceMotion;
        std::function<std::unique_ptr<WindowRaiser>()> windowRaiser;
        std::function<std::unique_ptr<DesktopNotices>()> desktopNotices;
        std::function<std::unique_ptr<UserTimers>()> userTimers;
        std::function<std::unique_ptr<StatusItem>()> statusItem;
        std::function<std::unique_ptr<Screens>()> screens;
        std::function<std::unique_ptr<PointerMonitor>()> pointerMonitor;
        // Hover over a shown page from crossings alone; none: the page's window takes every move.
        std::function<std::unique_ptr<PointerCrossings>()> pointerCrossings;
        std::function<std::unique_ptr<PanelHints>()> panelHints;
        // The desktop's own file dialog, used for open and save panels where it answers.
        std::function<std::unique_ptr<DesktopFileChooser>()> fileChooser;
        // Whether a program records from the microphone now, taken as a call in progress.
        std::function<bool()> microphoneInUse;
    };

    // `args` are the program's arguments without the program name.
    VelmorShell(Deps deps, std::vector<std::string> args, QObject* parent = nullptr);
    ~VelmorShell() override;

    // False when another instance took our arguments (this process should exit 0).
    bool claimInstance();
    // Builds the models and runs the start-up order; then opens what we were started with.
    void launch();
    // Builds and wires every part, starting none of them (one turn of the event loop later the
    // first summary check and the sessions look run): the first half of launch().
    void assemble();

    VelmorAppDelegate* delegate() const { return m_delegate.get(); }
    const ShellServices& services() const { return m_services; }
    // What the island reads of the rest of the application.
    const IslandNeighbours& neighbours() const { return *m_islandNeighbours; }
    // The shell's own parts, for the whole-shell test to read what each was made with.
    struct Parts {
        const ShellSheet& sheet;
        const ShellSheetView& sheetView;
        const ShellStage& stage;
        const ShellReminders& reminders;
        const ShellCharacter& character;
        const ShellToday& today;
        const ShellSetup& setup;
        const ShellCapture& capture;
        const VelmorNotchKeeper& notchKeeper;
    };
    Parts parts() const {
        return {*m_sheet, *m_sheetView, *m_stage,   *m_reminders,  *m_character,
                *m_today, *m_setup,     *m_capture, *m_notchKeeper};
    }

private:
    // Each makes its parts after everything it reads; assemble() calls them in this order.
    void makeSettings();
    void makeIsland();
    void makeFolder();
    void makeSummary();
    void makeBoard();
    void makeScheduler();
    void makeChat();
    void makeSheet();
    void makeStage();
    void makeReminders();
    void makeCharacter();
    void makeToday();
    void makeSetup();
    void makeIslandNeighbours();
    void makeSheetView();
    void makeDelegate();
    // The launch steps' entries: the island's start, with its window; the scheduler's, with its
    // sleep watch.
    void startIsland();
    void startScheduler();
    QWidget* chatPage(QWidget* parent);
    QWidget* schedulePage(QWidget* parent);
    // The runner's version as the chat learned it, else the installed copy's.
    std::optional<int> runnerVersion() const;
    bool confirmFolder(const std::string& path);
    // Opens the page sheet on a page, grown: the island's way, the menu's and the character's.
    void openPage(const std::string& page);

    // appendAppLog writes to the shell's writer from the first member to the last: it is taken
    // away only once every later member is gone, so their last lines are written too.
    struct LogInstall {
        explicit LogInstall(const Places& places);
        ~LogInstall();
    };

    // Members are made in this order and go in the reverse: each outlives what reads it.
    Deps m_deps;
    std::vector<std::string> m_args;
    const Places& m_places = m_deps.places;
    LogInstall m_log;
    std::unique_ptr<QSettings> m_settings;
    // Why the settings file could not be read at start, until the person starts from defaults.
    std::optional<std::string> m_settingsUnread;
    // The timers of the island, the board, the places, the hook server and the helper link.
    std::unique_ptr<QtClock> m_clock;
    std::unique_ptr<SingleInstance> m_instance;
    // The desktop's reduce-motion setting, the tray (read by the island's home view) and the
    // screens (the menu's choice of the island's screen).
    std::unique_ptr<ReduceMotion> m_reduceMotion;
    std::unique_ptr<StatusItem> m_statusItem;
    std::unique_ptr<Screens> m_screens;
    // The island's state and the notch over it, which the parts made before the neighbours reach;
    // its window is made when it starts.
    std::unique_ptr<VelmorIsland> m_island;
    std::unique_ptr<VelmorNotch> m_notch;
    // Opens files, folders and links in other programs and shows files in the file manager, for
    // every page that hands something to the desktop.
    std::unique_ptr<DesktopOpen> m_desktopOpen;
    // Every drop's clock and reduce-motion preference; outlives every drop view.
    std::unique_ptr<VelmorDropEnvironment> m_dropEnvironment;
    std::unique_ptr<VelmorFolder> m_folder;
    std::unique_ptr<VelmorCalendar> m_calendar;
    std::unique_ptr<RunnerBridge> m_runner;
    std::unique_ptr<RunnerConfigFile> m_configFile;
    std::unique_ptr<RunnerGrantsAccess> m_grantsAccess;
    std::unique_ptr<VelmorConfig> m_config;
    std::unique_ptr<VelmorPlaces> m_projectPlaces;
    std::unique_ptr<VelmorNotNow> m_notNow;
    std::unique_ptr<VelmorStore> m_store;
    std::unique_ptr<VelmorTimeline> m_timeline;
    std::unique_ptr<VelmorBoard> m_board;
    std::unique_ptr<VelmorHook> m_hook;
    std::unique_ptr<VelmorHelperLink> m_helperLink;
    std::unique_ptr<HookInstaller> m_hookInstaller;
    std::unique_ptr<VelmorScheduler> m_scheduler;
    std::unique_ptr<VelmorFirstSummary> m_firstSummary;
    std::unique_ptr<VelmorSettingsVisit> m_settingsVisit;
    std::unique_ptr<VelmorManualModel> m_manual;
    std::unique_ptr<ChatAssembly> m_chat;
    // The words boxes' voice input; the chat's voice owns it.
    VelmorTalkInput* m_talk = nullptr;
    std::unique_ptr<VelmorWorkDraft> m_workDraft;
    std::unique_ptr<VelmorWork> m_work;
    std::unique_ptr<VelmorRemindersSeen> m_remindersSeen;
    std::unique_ptr<SystemHostDesktop> m_hostDesktop;
    std::unique_ptr<ShellSheet> m_sheet;
    std::unique_ptr<ShellStage> m_stage;
    // Holds the stage, the island and the board, and goes before them; the floating character,
    // which shows its cards, goes before it.
    std::unique_ptr<ShellReminders> m_reminders;
    std::unique_ptr<ShellCharacter> m_character;
    std::unique_ptr<ShellToday> m_today;
    std::unique_ptr<ShellSetup> m_setup;
    // What the island reads of the rest, made once everything it reads exists.
    std::unique_ptr<IslandNeighbours> m_islandNeighbours;
    // The notch's mood and its calls on the neighbours, made with them.
    std::unique_ptr<VelmorNotchKeeper> m_notchKeeper;
    std::unique_ptr<ShellCapture> m_capture;
    std::unique_ptr<ShellSheetView> m_sheetView;
    ShellServices m_services;
    // Made by the launch steps: the sleep watch that wakes the scheduler and the reminders, and the
    // island's window with what it reads of the board.
    std::unique_ptr<SleepWatch> m_schedulerSleep;
    std::unique_ptr<BoardIslandSource> m_islandSource;
    std::unique_ptr<IslandContext> m_islandContext;
    std::unique_ptr<IslandWindowController> m_islandWindow;
    // Refers to everything else: it goes first.
    std::unique_ptr<VelmorAppDelegate> m_delegate;
};

}  // namespace velmor
