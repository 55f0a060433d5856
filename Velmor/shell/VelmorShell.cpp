#include "Velmor/shell/VelmorShell.h"

#include "shared/files/UniqueFd.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>

#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QGuiApplication>
#include <QLocale>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <nlohmann/json.hpp>

#include "Velmor/board/SessionLog.h"
#include "Velmor/board/VelmorBoard.h"
#include "Velmor/character/VelmorStage.h"
#include "Velmor/characterview/VelmorDropEnvironment.h"
#include "Velmor/characterview/VelmorFloating.h"
#include "Velmor/characterview/VelmorFloatingSettingsView.h"
#include "Velmor/chat/ChatAssembly.h"
#include "Velmor/chat/ChatComposerState.h"
#include "Velmor/chat/ChatHelperLink.h"
#include "Velmor/chat/VelmorAgentChat.h"
#include "Velmor/chat/VelmorChatFocus.h"
#include "Velmor/chat/VelmorChatModel.h"
#include "Velmor/chat/VelmorSelectText.h"
#include "Velmor/chat/VelmorThread.h"
#include "Velmor/chatview/VelmorAddOnSwitchesView.h"
#include "Velmor/chatview/VelmorRemindersSeen.h"
#include "Velmor/core/AppLog.h"
#include "Velmor/core/Clock.h"
#include "Velmor/core/PathText.h"
#include "Velmor/core/QtClock.h"
#include "Velmor/core/SettingsFileCheck.h"
#include "Velmor/core/VelmorResources.h"
#include "Velmor/docs/VelmorActions.h"
#include "Velmor/folder/VelmorConfig.h"
#include "Velmor/folder/VelmorDemo.h"
#include "Velmor/folder/VelmorFolder.h"
#include "Velmor/folder/VelmorPlaces.h"
#include "Velmor/hookinstall/HookInstaller.h"
#include "Velmor/hookserver/VelmorHook.h"
#include "Velmor/island/BoardIslandSource.h"
#include "Velmor/island/IslandCollapse.h"
#include "Velmor/island/IslandContext.h"
#include "Velmor/island/IslandController.h"
#include "Velmor/island/IslandDisplayChoice.h"
#include "Velmor/island/IslandNeighbours.h"
#include "Velmor/island/IslandStartup.h"
#include "Velmor/island/IslandWindowController.h"
#include "Velmor/island/SystemHostDesktop.h"
#include "Velmor/island/VelmorIsland.h"
#include "Velmor/island/VelmorNotch.h"
#include "Velmor/island/VelmorNotchKeeper.h"
#include "Velmor/link/VelmorHelperLink.h"
#include "Velmor/reminders/CareCities.h"
#include "Velmor/reminders/PendingNotices.h"
#include "Velmor/reminders/VelmorCalendar.h"
#include "Velmor/remindersview/VelmorCareSettings.h"
#include "Velmor/remindersview/VelmorReminderSettings.h"
#include "Velmor/runner/DesktopOpen.h"
#include "Velmor/runner/GrantPlaces.h"
#include "Velmor/runner/RunnerBridge.h"
#include "Velmor/runner/RunnerConfigFile.h"
#include "Velmor/runner/RunnerHelperLauncher.h"
#include "Velmor/runner/VelmorAI.h"
#include "Velmor/runner/VelmorBudget.h"
#include "Velmor/runner/VelmorGrants.h"
#include "Velmor/runner/VelmorJSONFile.h"
#include "Velmor/runner/VelmorRunner.h"
#include "Velmor/runner/VelmorRunnerFiles.h"
#include "Velmor/runner/VelmorVerbs.h"
#include "Velmor/schedule/DueTimer.h"
#include "Velmor/schedule/VelmorScheduler.h"
#include "Velmor/schedule/VelmorWork.h"
#include "Velmor/scheduleview/VelmorScheduledPage.h"
#include "Velmor/sessions/VelmorSessionForward.h"
#include "Velmor/setup/SetupSystemCheck.h"
#include "Velmor/setup/VelmorManualModel.h"
#include "Velmor/setup/VelmorSettingsVisit.h"
#include "Velmor/setup/VelmorSetup.h"
#include "Velmor/setupview/VelmorManualCard.h"
#include "Velmor/sheet/VelmorPageVisits.h"
#include "Velmor/sheet/VelmorSheetModel.h"
#include "Velmor/shell/FolderConfirm.h"
#include "Velmor/shell/ShellCapture.h"
#include "Velmor/shell/ShellCharacter.h"
#include "Velmor/shell/ShellChat.h"
#include "Velmor/shell/ShellLibrary.h"
#include "Velmor/shell/ShellReminders.h"
#include "Velmor/shell/ShellSetup.h"
#include "Velmor/shell/ShellSheet.h"
#include "Velmor/shell/ShellSheetView.h"
#include "Velmor/shell/ShellStage.h"
#include "Velmor/shell/ShellToday.h"
#include "Velmor/shell/VelmorAppDelegate.h"
#include "Velmor/summary/VelmorFirstSummary.h"
#include "Velmor/summary/VelmorLetter.h"
#include "Velmor/summary/VelmorMorningLine.h"
#include "Velmor/summary/VelmorNotNow.h"
#include "Velmor/summary/VelmorStore.h"
#include "Velmor/summary/VelmorTimeline.h"
#include "Velmor/summary/VelmorTodayModel.h"
#include "Velmor/ui/VelmorPanels.h"
#include "platform/audio/AudioCapture.h"
#include "platform/crossings/PointerCrossings.h"
#include "platform/filechooser/DesktopFileChooser.h"
#include "platform/instance/SingleInstance.h"
#include "platform/lifecycle/TermSignals.h"
#include "platform/motion/ReduceMotion.h"
#include "platform/notices/DesktopNotices.h"
#include "platform/panelhints/PanelHints.h"
#include "platform/pointer/PointerMonitor.h"
#include "platform/raise/WindowRaiser.h"
#include "platform/reveal/FileReveal.h"
#include "platform/screens/Screens.h"
#include "platform/sleep/SleepWatch.h"
#include "platform/speech/SpeechRecognizer.h"
#include "platform/tray/StatusItem.h"
#include "platform/usertimers/UserTimers.h"
#include "platform/watch/FileWatch.h"
#include "shared/link/HelperPlaces.h"

namespace velmor {

namespace {

PanelRun panels() {
    return [](const PanelRequest& r) { return VelmorPanels::run(r); };
}

}  // namespace

VelmorShell::LogInstall::LogInstall(const Places& places) {
    installAppLog(AppLogWriter::inLogsFolder(places));
}

VelmorShell::LogInstall::~LogInstall() {
    installAppLog(nullptr);
}

VelmorShell::VelmorShell(Deps deps, std::vector<std::string> args, QObject* parent)
    : QObject(parent), m_deps(std::move(deps)), m_args(std::move(args)), m_log(m_places) {}

VelmorShell::~VelmorShell() {
    // The rest goes in the reverse of its making, the delegate and the island's window first.
    VelmorPanels::setStepAside({});
    VelmorPanels::setDesktopChooser(nullptr);
}

bool VelmorShell::claimInstance() {
    if (Status s = m_places.ensure(m_places.runtimeDir()); !s) {
        appendAppLog("Velmor: the runtime folder is not usable: " + s.message());
        return true;  // run without the hand-over rather than not at all
    }
    m_instance = m_deps.singleInstance();
    switch (m_instance->claim(m_places.appSocket(), m_args)) {
        case SingleInstance::Role::Forwarded:
            return false;
        case SingleInstance::Role::Failed:
            appendAppLog("Velmor: app.sock could not be opened; links from other starts are lost");
            break;
        case SingleInstance::Role::Primary:
            break;
    }
    return true;
}

bool VelmorShell::confirmFolder(const std::string& path) {
    const std::string standard = pathtext::standardised(path);
    if (VelmorFolder::refusal(standard)) return true;  // refused anyway, with its problem line
    if (m_folder->top() == standard && !m_folder->isDemo()) return true;
    QMessageBox box;
    QPushButton* use = fillFolderConfirm(box, standard);
    box.exec();
    return box.clickedButton() == use;
}

void VelmorShell::openPage(const std::string& page) {
    m_sheet->show(page);
    m_sheet->grow();
    m_notch->openSheet();
}

std::optional<int> VelmorShell::runnerVersion() const {
    // What the runner said of itself to the chat, once asked; until then the installed copy's number.
    if (auto said = m_chat->model->runnerVersion()) return said;
    return m_runner->files->installedVersion();
}

void VelmorShell::assemble() {
    makeSettings();
    makeIsland();
    makeFolder();
    makeSummary();
    makeBoard();
    makeScheduler();
    makeChat();
    makeSheet();
    makeStage();
    makeReminders();
    makeCharacter();
    makeToday();
    makeSetup();
    makeIslandNeighbours();
    makeSheetView();
    makeDelegate();
}

void VelmorShell::makeSettings() {
    m_places.ensure(m_places.settingsDir());
    m_places.ensure(m_places.appData());
    const std::string file = m_places.settingsFile();
    // Made private before the settings library first writes it; its rewrites keep the mode. Never
    // waited on: a pipe put in its place since the look fails here instead of holding the start.
    auto open = [](const std::string& path) {
        const UniqueFd made(
            ::open(path.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600));
        return std::make_unique<QSettings>(QString::fromStdString(path), QSettings::IniFormat);
    };
    std::optional<std::string> problem = SettingsFileCheck::problem(file);
    if (!problem) {
        m_settings = open(file);
        // Sections are parsed when first read: every key is read once so a line that is no
        // setting shows now.
        (void)m_settings->allKeys();
        if (m_settings->status() == QSettings::FormatError)
            problem = "does not hold settings";
        else if (m_settings->status() == QSettings::AccessError)
            problem = "cannot be read";
    }
    if (problem) {
        // Nothing is written over the damaged file: it goes aside, and the defaults wait for the
        // person's word (Setup and the demo folder do not start on their own meanwhile).
        m_settings.reset();
        const auto aside = SettingsFileCheck::setAside(file, std::time(nullptr));
        const std::string said = SettingsFileCheck::sentence(file, *problem, aside);
        appendAppLog(said);
        std::fprintf(stderr, "%s\n", said.c_str());
        // The person's copy names the places from the home folder, so the island's one line holds them.
        const std::string home = m_places.home();
        m_settingsUnread = SettingsFileCheck::sentence(
            VelmorPlaces::written(file, home), *problem,
            aside ? Result<std::string>(VelmorPlaces::written(*aside, home)) : aside);
        std::string fresh = file;
        if (!aside) {
            m_places.ensure(m_places.runtimeDir());
            fresh = m_places.runtimeDir() + "/Velmor.conf.unsaved";
        }
        m_settings = open(fresh);
    }
    m_clock = std::make_unique<QtClock>();
    // The desktop's reduce-motion setting, read once when it answers and followed after that.
    m_reduceMotion = m_deps.reduceMotion();
    m_statusItem = m_deps.statusItem();
    m_screens = m_deps.screens();
}

void VelmorShell::makeIsland() {
    m_island = std::make_unique<VelmorIsland>(m_settings.get());
    m_notch = std::make_unique<VelmorNotch>(*m_island);
    VelmorIsland* island = m_island.get();
    VelmorNotch* notch = m_notch.get();
    m_desktopOpen = std::make_unique<DesktopOpen>(DesktopOpen::Deps{
        .fold =
            [island] {
                // The window about to open would come up under an open island: it folds first.
                if (island->mode() != IslandMode::Expanded) return false;
                IslandCollapse::post();
                return island->mode() != IslandMode::Expanded;
            },
        .unfold = [notch] { notch->openSheet(); },
        .now = steadySeconds,
        .log = appLogLine,
        .reveal = m_deps.fileReveal,
    });
    m_dropEnvironment = std::make_unique<VelmorDropEnvironment>();
}

void VelmorShell::makeFolder() {
    m_folder =
        std::make_unique<VelmorFolder>(m_settings.get(), m_places.appData(), m_places.home(), panels());
    VelmorFolder* folder = m_folder.get();
    // The application's own copy of the grant keys: the calendar reads it, and the runner hands it
    // on with every folder verb.
    auto grants = std::make_unique<VelmorGrants>(
        *m_settings,
        VelmorGrants::Deps{
            .folder = [folder] { return grantFolder(*folder); }, .log = appLogLine, .home = m_places.home()});
    // The desktop's calendar store; it is first reached when reading the calendar is switched on.
    m_calendar = std::make_unique<VelmorCalendar>(VelmorCalendar::Deps{
        .source = m_deps.calendarSource({.log = appLogLine}),
        .grant = [grants = grants.get()](const std::string& key) { return grants->value(key); },
        .dataFolder = [folder] { return folder->data(); },
        .now = wallSeconds,
        .log = appLogLine,
    });
    m_calendar->check();
    VelmorCalendar* calendar = m_calendar.get();
    DesktopOpen* desktop = m_desktopOpen.get();
    m_runner = makeRunnerBridge(
        *m_settings,
        {.folder = *m_folder,
         .grants = std::move(grants),
         // Skill and job runs wait for today's day file (at most the calendar's fallback time).
         .writeDay = [calendar](std::function<void()> then) { calendar->writeDay(std::move(then)); },
         // A terminal opened through the runner is a window for the person like any other.
         .foldForWindow = [desktop] { return desktop->foldForWindow(); },
         .unfold = [desktop] { desktop->unfold(); }});
    m_configFile = std::make_unique<RunnerConfigFile>(*m_runner->jsonFile);
    m_grantsAccess = std::make_unique<RunnerGrantsAccess>(*m_runner->grants);
    m_config = std::make_unique<VelmorConfig>(m_folder.get(), m_configFile.get(), m_grantsAccess.get());
    m_projectPlaces =
        std::make_unique<VelmorPlaces>(m_folder.get(), m_settings.get(), m_configFile.get(), *m_config,
                                       m_places.home(), m_deps.fileWatch(), panels(), m_clock.get());
    // The runner hands on the places read last; a settings write that is in the file is read again.
    followPlaces(*m_runner->grants, *m_projectPlaces);
    connect(m_runner->jsonFile.get(), &VelmorJSONFile::written, m_projectPlaces.get(), &VelmorPlaces::reload);
    connect(m_folder.get(), &VelmorFolder::moved, this,
            [grants = m_runner->grants.get()](const std::string& from, const std::string& to) {
                grants->carry(from, to);
            });
}

void VelmorShell::makeSummary() {
    VelmorFolder* folder = m_folder.get();
    // Not now, which the store asks of every need it counts; each change has its pages compute again.
    m_notNow = std::make_unique<VelmorNotNow>(*m_settings);
    // The one reader of the runner's summaries; the folder restarts it on every change of folder.
    m_store = std::make_unique<VelmorStore>(VelmorStore::Deps{
        .top = [folder] { return folder->top(); },
        .data = [folder] { return folder->data(); },
        .makeWatch = m_deps.fileWatch,
        .clock = m_clock.get(),
        .wallNow = [] { return std::chrono::system_clock::now(); },
        .hidden = [notNow = m_notNow.get()](
                      const std::string& key,
                      std::chrono::system_clock::time_point now) { return notNow->hidden(key, now); }});
    connect(m_notNow.get(), &VelmorNotNow::changed, m_store.get(), &VelmorStore::raiseNotNow);
    m_timeline = std::make_unique<VelmorTimeline>(m_places.appData());
}

void VelmorShell::makeBoard() {
    m_board = std::make_unique<VelmorBoard>(VelmorBoard::Deps{
        .clock = [] { return std::chrono::system_clock::now(); },
        .timers = m_clock.get(),
        .sessionLogPath = SessionLog::defaultPath(),
        // No language model here: the board's notices keep their lead sentence.
        .summaryEngine = {},
    });
    m_hook = std::make_unique<VelmorHook>(
        *m_board, VelmorHook::Options{.socketPath = m_places.hookSocket(), .timers = m_clock.get()});
    // The helper link, before the setup whose settings follow its pairing; a launch step starts it.
    m_helperLink = std::make_unique<VelmorHelperLink>(VelmorHelperLink::Deps::forApp(
        std::make_shared<RunnerHelperLauncher>(*m_runner->runner), m_clock.get()));
    // The link's helper cards are the board's cards; a dropped link leaves none.
    connect(m_helperLink.get(), &VelmorHelperLink::cardsChanged, m_board.get(), [this] {
        std::vector<BoardCard> cards;
        for (const auto& facts : m_helperLink->cards()) cards.push_back({facts.id, facts});
        m_board->setCards(std::move(cards));
    });
    // The Sessions page offers it while no hook is set up.
    VelmorFolder* folder = m_folder.get();
    m_hookInstaller = std::make_unique<HookInstaller>(
        HookInstaller::Deps::forCurrentUser([folder]() -> std::optional<HookInstaller::UserFolder> {
            if (!folder->top()) return std::nullopt;
            return HookInstaller::UserFolder{*folder->top(), folder->isDemo()};
        }));
}

void VelmorShell::makeScheduler() {
    VelmorRunner* runner = m_runner->runner.get();
    VelmorJSONFile* jsonFile = m_runner->jsonFile.get();
    VelmorFolder* folder = m_folder.get();
    m_scheduler = std::make_unique<VelmorScheduler>(VelmorScheduler::Deps{
        .run =
            [runner](const std::vector<std::string>& args, RunnerLineCallback onLine,
                     RunnerDoneCallback onDone, std::shared_ptr<VelmorRunHandle> handle) {
                return runner->run(args, std::nullopt, std::nullopt, false, std::move(onLine),
                                   std::move(onDone), std::move(handle));
            },
        .clock = m_clock.get(),
        .wallNow = wallSeconds,
        // The system's zone.
        .zone = {},
        .settings = m_settings.get(),
        .timer = m_deps.dueTimer(),
        .watch = m_deps.fileWatch(),
        .dataFolder = [folder] { return folder->data(); },
        .readSettingsFile = [jsonFile](const std::string& path) { return jsonFile->visible(path); },
        // The chat, made after the scheduler whose jobs it sets, learns the runner's version; a job
        // asks only when it is due, after start-up.
        .runnerState = [this] { return m_runner->files->helperState(runnerVersion()).kind; },
        .updateJobsFile =
            [jsonFile](const std::string& path, const std::function<void(nlohmann::json&)>& edit,
                       std::function<void(VelmorSettingResult)> done) {
                return jsonFile->update(path, false, edit, std::move(done));
            },
        // A job's run may have changed the person's files: the store and the sheet read them again.
        // The sheet is made after the chat, which sets the jobs, and a run ends after start-up.
        .afterAction = [this] { m_sheet->afterAction(); },
        .log = appLogLine,
    });
    VelmorScheduler* scheduler = m_scheduler.get();
    // Undoing a reminder reads the job list again.
    m_runner->verbs = std::make_unique<VelmorVerbs>(
        *runner, [scheduler](std::function<void()> then) { scheduler->reload(false, std::move(then)); });
    // A list read that could not start without the runner files said so; once they are in, read
    // again (with the check a launch makes), whichever view installed them.
    connect(m_runner->files.get(), &VelmorRunnerFiles::filesPlaced, scheduler,
            [scheduler] { scheduler->reload(true); });
    // Read once the launch has restored the folder; the first summary runs on the folder the store
    // adopted.
    m_firstSummary = std::make_unique<VelmorFirstSummary>(VelmorFirstSummary::Deps{
        .store = m_store.get(),
        .top = [folder] { return folder->top(); },
        .run =
            [runner](std::function<void(bool)> done) {
                return runner->run(
                    {"summary"}, std::nullopt, std::nullopt, false, [](const std::string&) {},
                    [done](const VelmorRunnerEnding& ending) { done(ending.status == 0); });
            },
        .log = appLogLine,
    });
    // Another folder in use: the store, the scheduled jobs and the places read it, in that order.
    connect(m_folder.get(), &VelmorFolder::switched, this, [this](bool thenCheck) {
        m_store->restart();
        m_firstSummary->check();
        m_scheduler->reload(thenCheck);
        m_projectPlaces->reload();
    });
    // A project folder added in Folders (or taken away): the runner writes a page for each new
    // project and Projects lists it, as the page's empty sentence promises.
    connect(m_projectPlaces.get(), &VelmorPlaces::placesChanged, this, [this] {
        if (m_folder->isDemo()) return;
        std::string places;
        for (const auto& place : m_projectPlaces->places())
            if (place.exists && place.granted) places += place.id() + "\n";
        if (!places.empty()) m_firstSummary->placesChanged(places);
    });
}

void VelmorShell::makeChat() {
    // The manual the chat tells the person of when it changed since it was recorded, and the
    // settings page shows; a visit of the settings page is counted where the sheet moves.
    m_settingsVisit = std::make_unique<VelmorSettingsVisit>();
    m_manual = std::make_unique<VelmorManualModel>(ShellSetup::directorVerbs(*m_runner, *m_folder));
    VelmorManualModel* manual = m_manual.get();
    VelmorScheduler* scheduler = m_scheduler.get();
    m_chat = ChatAssembly::make({
        .settings = m_settings.get(),
        .clock = m_clock.get(),
        .link = m_helperLink.get(),
        .runner = m_runner.get(),
        .folder = m_folder.get(),
        .appData = m_places.appData(),
        .cacheDir = m_places.cacheDir(),
        .home = VelmorAgentChat::accountHome(),
        .ownPlaces = {QCoreApplication::applicationDirPath().toStdString()},
        .helperPlaces =
            HelperPlaces::denied({m_places.appData(), m_places.settingsDir(), m_places.runtimeDir()}),
        .panels = panels(),
        .copyText =
            [](const std::string& text) {
                QGuiApplication::clipboard()->setText(QString::fromStdString(text));
            },
        .store = m_store.get(),
        .notNow = m_notNow.get(),
        .manualCheck = [manual] { manual->check(); },
        .manual = [manual] { return manual->manual(); },
        .setManualHook = [manual](std::function<void()> hook) { manual->afterCheck = std::move(hook); },
        .schedulerReload = [scheduler] { scheduler->reload(false); },
        .timeline = m_timeline.get(),
        // Voice input: the desktop's microphone and a recogniser of the person's language, on this computer.
        .voiceCapture = m_deps.audioCapture,
        .voiceRecognizer = m_deps.speechRecognizer,
        .voiceLocale = [] { return QLocale::system().name().toStdString(); },
    });
    m_talk = ShellChat::wire(*m_chat);

    // A piece works under the chat's rules: the places the chat closes stay closed to it, and a
    // folder the chat refuses cannot be its project.
    VelmorRunner* runner = m_runner->runner.get();
    VelmorAgentChat* agent = m_chat->agent.get();
    m_workDraft = std::make_unique<VelmorWorkDraft>();
    m_work = std::make_unique<VelmorWork>(
        VelmorWork::Deps{
            .helper = std::make_shared<LinkWorkHelper>(*m_helperLink),
            .openTerminal =
                [runner](const std::vector<std::string>& args, std::function<void(bool)> done) {
                    bool started = runner->run(
                        args, std::nullopt, std::nullopt, false, [](const std::string&) {},
                        [done](const VelmorRunnerEnding& ending) { done(ending.status == 0); });
                    if (!started) done(false);
                },
            .refusal =
                [agent](const std::string& path) {
                    return VelmorAgentChat::refusal(path, agent->closedPlaces(),
                                                    VelmorAgentChat::accountHome());
                },
            .closedPlaces = [agent] { return agent->closedPlaces(); },
            .chatFolders = [agent] { return agent->current(); },
            .now = wallSeconds,
        },
        *m_workDraft);
    VelmorWork* work = m_work.get();
    connect(m_helperLink.get(), &VelmorHelperLink::workListReceived, work,
            [work](const WorkListWire& list) { work->received(list); });
    connect(m_helperLink.get(), &VelmorHelperLink::workRefreshWanted, work, [work] { work->refresh(); });
    m_remindersSeen = std::make_unique<VelmorRemindersSeen>(*m_settings);
    m_hostDesktop = std::make_unique<SystemHostDesktop>(m_deps.windowRaiser());
}

void VelmorShell::makeSheet() {
    ChatAssembly* chat = m_chat.get();
    m_sheet = std::make_unique<ShellSheet>(ShellSheet::Deps{
        .board = *m_board,
        .notch = *m_notch,
        .desktop = *m_hostDesktop,
        .files = *m_desktopOpen,
        .folder = *m_folder,
        .places = *m_projectPlaces,
        .runner = *m_runner->runner,
        .clock = *m_clock,
        .store = *m_store,
        .talk = *m_talk,
        .settingsVisit = *m_settingsVisit,
        .chatAppear =
            [chat] {
                chat->model->refresh();
                chat->thread->appear();
            },
        .closeChatSelection = [chat] { chat->select->close(); },
        .runnerVersion = [chat] { return chat->model->runnerVersion(); },
    });
}

void VelmorShell::makeStage() {
    VelmorStore* store = m_store.get();
    VelmorTimeline* timeline = m_timeline.get();
    m_stage = std::make_unique<ShellStage>(ShellStage::Deps{
        .clock = *m_clock,
        .reduceMotion = *m_reduceMotion,
        .notch = *m_notch,
        .board = *m_board,
        .drops = *m_dropEnvironment,
        .calendar = *m_calendar,
        .hints = m_deps.panelHints(),
        .morningLine =
            [store, timeline] {
                VelmorMorningLine::add(*store, *timeline, std::chrono::system_clock::now());
            },
    });
    connect(m_scheduler.get(), &VelmorScheduler::endedChanged, this, [this] {
        if (auto e = m_scheduler->ended()) {
            QTimer::singleShot(0, this, [this, e] { m_stage->stage().jobEnded(e->name, e->ok, e->stopped); });
        }
    });
}

void VelmorShell::makeReminders() {
    m_reminders = std::make_unique<ShellReminders>(ShellReminders::Deps{
        .settings = *m_settings,
        .clock = *m_clock,
        .scheduler = *m_scheduler,
        .runner = *m_runner->runner,
        .appData = m_places.appData(),
        .board = *m_board,
        .island = *m_island,
        .timeline = *m_timeline,
        .config = *m_config,
        .reduceMotion = *m_reduceMotion,
        .stage = m_stage->stage(),
        // The floating character shows the cards, so it is made right after the reminders; the
        // presenter asks only once a card is due, after start-up.
        .bubbleShows = [this] { return m_character->bubbleShows(); },
        .notices = m_deps.desktopNotices(),
        .timers = m_deps.userTimers(),
        .microphoneInUse = m_deps.microphoneInUse,
        .openPage = [this](const std::string& page) { openPage(page); },
    });
}

void VelmorShell::makeCharacter() {
    m_character = std::make_unique<ShellCharacter>(ShellCharacter::Deps{
        .settings = *m_settings,
        .reduceMotion = *m_reduceMotion,
        .notch = *m_notch,
        .island = *m_island,
        .board = *m_board,
        .stage = *m_stage,
        .moment = *m_reminders->moment(),
        .drops = *m_dropEnvironment,
        .pointerMoves = m_deps.pointerMonitor(),
        .openPage = [this](const std::string& page) { openPage(page); },
    });
}

void VelmorShell::makeToday() {
    ChatAssembly* chat = m_chat.get();
    RunnerBridge* runner = m_runner.get();
    ShellSheet* sheet = m_sheet.get();
    VelmorCalendar* calendar = m_calendar.get();
    m_today = std::make_unique<ShellToday>(ShellToday::Deps{
        .store = *m_store,
        .runner = *m_runner,
        .clock = *m_clock,
        .board = *m_board,
        .scheduler = *m_scheduler,
        .config = *m_config,
        .folder = *m_folder,
        .notNow = *m_notNow,
        .sheet = m_sheet->model(),
        .chat = *m_chat,
        .stage = m_stage->stage(),
        .grow = [sheet] { sheet->grow(); },
        .installPanel = [chat, runner](bool outdated, QWidget* parent) -> QWidget* {
            return ShellChat::installCard(*chat, *runner, outdated, parent);
        },
        .sessionLog = SessionLog::defaultPath(),
        .homeFolder = QDir::homePath().toStdString(),
        .writeDay = [calendar] { calendar->writeDay(); },
        .calendar = *m_calendar,
        .drops = *m_dropEnvironment,
    });
}

void VelmorShell::makeSetup() {
    ShellSheet* sheet = m_sheet.get();
    VelmorNotch* notch = m_notch.get();
    VelmorFloating* floating = &m_character->floating();
    ShellReminders* reminders = m_reminders.get();
    VelmorConfig* config = m_config.get();
    VelmorHelperLink* link = m_helperLink.get();
    ChatAssembly* chat = m_chat.get();
    // The care block reads the cities of the engine that comes with this copy.
    CareCities::setShippedEngine(m_runner->files->bundledEngine());
    m_setup = std::make_unique<ShellSetup>(ShellSetup::Deps{
        .settings = *m_settings,
        .places = m_places,
        .runner = *m_runner,
        .folder = *m_folder,
        .projectPlaces = *m_projectPlaces,
        .config = *m_config,
        .desktop = *m_desktopOpen,
        .calendar = *m_calendar,
        .store = *m_store,
        .link = *m_helperLink,
        .chat = *m_chat->model,
        .manual = *m_manual,
        .visit = *m_settingsVisit,
        .today = m_today->model(),
        .openToday =
            [sheet, notch] {
                sheet->model().show(VelmorPage::Today);
                notch->openSheet();
            },
        .showPage =
            [sheet](const std::string& page) {
                sheet->show(page);
                sheet->grow();
            },
        .openSheet = [notch] { notch->openSheet(); },
        .floatingSection = [floating, reminders](QWidget* parent) -> QWidget* {
            PendingNotices* notices = reminders->notices();
            return new VelmorFloatingSettingsView(
                {.settings = &floating->settings(),
                 .noticeAccess =
                     [notices](std::function<void(VelmorFloatingSettingsView::NoticeAccess)> done) {
                         using Access = VelmorFloatingSettingsView::NoticeAccess;
                         switch (notices->access()) {
                             case VelmorNoticeAccess::Granted:
                                 done(Access::Granted);
                                 break;
                             case VelmorNoticeAccess::Denied:
                                 done(Access::Denied);
                                 break;
                             default:
                                 done(Access::Unknown);
                                 break;
                         }
                     },
                 .wallNow = [floating] { return floating->now(); }},
                parent);
        },
        .remindersSection = [reminders](QWidget* parent) -> QWidget* {
            return new VelmorReminderSettings(reminders->records(), reminders->moment(), parent);
        },
        // config.json's "care" values, rebuilt on each change of the model.
        .careSection = [config](QWidget* parent) -> QWidget* {
            auto* view = new VelmorCareSettings(
                {.values = [config]() -> const nlohmann::json& { return config->values(); },
                 .change =
                     [config](std::function<void(nlohmann::json&)> edit) {
                         return config->change(false, std::move(edit));
                     },
                 .engine = CareCities::shippedEngine()},
                parent);
            connect(config, &VelmorConfig::revisionChanged, view, &VelmorCareSettings::rebuild);
            return view;
        },
        // The add-on switches over the chat's link seam, following whether the helper is paired.
        .addOnsSection = [chat, link](QWidget* parent) -> QWidget* {
            auto* view = new VelmorAddOnSwitchesView(*chat->link, parent);
            auto follow = [view, link] {
                view->setPaired(link->state().kind == HelperLinkState::Kind::Paired);
            };
            connect(link, &VelmorHelperLink::stateChanged, view, follow);
            follow();
            return view;
        },
        .showLimits = [sheet](QWidget* over) { ShellLibrary::showLimits(over, sheet->model()); },
        .settingsUnread = [this] { return m_settingsUnread; },
        .startFromDefaults =
            [this] {
                if (!m_settingsUnread) return;
                m_settingsUnread.reset();
                appendAppLog("Velmor: starting from default settings, as the person chose");
                emit m_setup->setup().changed();
                m_services.setupStartIfNeeded();
            },
    });
}

void VelmorShell::makeSheetView() {
    ChatAssembly* chat = m_chat.get();
    m_capture = std::make_unique<ShellCapture>(ShellCapture::Deps{
        .runner = *m_runner->runner,
        .thread = *m_chat->thread,
        .clock = *m_clock,
        .screenArea =
            [this] {
                // The island's screen below its top bar, once the island has started.
                QScreen* screen = m_islandWindow ? m_islandWindow->islandScreen() : nullptr;
                if (!screen) screen = QGuiApplication::primaryScreen();
                return screen ? screen->availableGeometry() : QRect();
            },
        .startSoon = [store = m_store.get()] { store->startSoon(); },
        .seeIdeas =
            [sheet = m_sheet.get()] {
                sheet->model().show(VelmorPage::Ideas);
                sheet->grow();
            },
    });
    m_sheetView = std::make_unique<ShellSheetView>(ShellSheetView::Deps{
        .sheet = *m_sheet,
        .notch = *m_notch,
        .neighbours = *m_islandNeighbours,
        .board = *m_board,
        .installer = *m_hookInstaller,
        .folder = *m_folder,
        .places = *m_projectPlaces,
        .store = *m_store,
        .notNow = *m_notNow,
        .files = *m_desktopOpen,
        .today = m_today->model(),
        .scheduler = *m_scheduler,
        .todayPages = *m_today,
        .setup = *m_setup,
        .capture = *m_capture,
        .chatPage = [this](QWidget* parent) { return chatPage(parent); },
        .schedulePage = [this](QWidget* parent) { return schedulePage(parent); },
        .chatAppear =
            [chat] {
                chat->model->refresh();
                chat->thread->appear();
            },
        .chatFocus = [chat] { chat->focus->raise(); },
        .backToSetup =
            [this] {
                // Back to the user's own folder (or none), Try Zazo counted done, setup shown.
                m_folder->leaveDemo();
                m_setup->setup().mark(SetupStep::Zazo, SetupMark::Done);
                m_setup->setup().open();
            },
        // Accept on a need's row files through the chat's one filing, which hides the need.
        .readBack =
            [chat](const std::string& number, const std::string& path, const std::string& key,
                   const std::string& project, std::function<void(std::string)> done) {
                chat->thread->fileReadBacks({{number, path, key, project}}, "accepted",
                                            [done](std::string line, bool) { done(std::move(line)); });
            },
    });
}

QWidget* VelmorShell::chatPage(QWidget* parent) {
    ShellSheet* sheet = m_sheet.get();
    return ShellChat{.chat = *m_chat,
                     .runner = *m_runner,
                     .folder = *m_folder,
                     .sheet = m_sheet->model(),
                     .reduceMotion = *m_reduceMotion,
                     .settings = *m_settings,
                     .board = *m_board,
                     .link = *m_helperLink,
                     .work = *m_work,
                     .workDraft = *m_workDraft,
                     .scheduler = *m_scheduler,
                     .seen = *m_remindersSeen,
                     .timeline = *m_timeline,
                     .files = *m_desktopOpen,
                     .openToday = [sheet] { sheet->model().show(VelmorPage::Today); },
                     .openSettings =
                         [sheet, store = m_store.get()] {
                             store->startSoon();
                             sheet->model().show(VelmorPage::Settings);
                             sheet->grow();
                         },
                     .manualCard = [manual = m_manual.get()](QWidget* parent) -> QWidget* {
                         return new VelmorManualCard(*manual, parent);
                     },
                     .inFront = [sheet] { return sheet->visits().seen(VelmorPage::Chat); },
                     .visits = m_sheet->visits(),
                     .afterMotion = m_sheet->afterMotion()}
        .page(parent);
}

QWidget* VelmorShell::schedulePage(QWidget* parent) {
    RunnerBridge* runner = m_runner.get();
    ShellSetup* setup = m_setup.get();
    return new VelmorScheduledPage(
        {.scheduler = m_scheduler.get(),
         .actions = &m_sheet->actions(),
         .budget = m_runner->budget.get(),
         .sheet = &m_sheet->model(),
         .visits = &m_sheet->visits(),
         .afterMotion = &m_sheet->afterMotion(),
         // The system's clock and zone.
         .clock = {.now = {},
                   .zone = {},
                   .route = [runner]() -> std::optional<VelmorRoute> { return runner->ai->route(); }},
         .helperLine = [setup](QWidget* parent) { return setup->helperLine(parent); }},
        parent);
}

void VelmorShell::makeIslandNeighbours() {
    VelmorStore* store = m_store.get();
    VelmorFolder* folder = m_folder.get();
    ShellSheet* sheet = m_sheet.get();
    VelmorStage* stage = &m_stage->stage();
    VelmorFloating* floating = &m_character->floating();
    VelmorActions* actions = &m_sheet->actions();
    ChatComposerState* composer = m_chat->composer.get();
    m_islandNeighbours = std::make_unique<IslandNeighbours>(IslandNeighbours::Deps{
        // The summary store: counts, the ring decision and the letter's sentence.
        .storeNeedsCount = [store] { return store->needsCount(); },
        .storeHasSummary = [store] { return store->summary().has_value(); },
        .storeHasRingDecision = [store] { return store->ringDecision().has_value(); },
        .ringDaysToRevisit =
            [store] {
                const auto ring = store->ringDecision();
                return ring ? static_cast<int>(ring->daysToRevisit.value_or(0)) : 0;
            },
        .storeStart = [store] { store->start(); },
        .storeStartSoon = [store] { store->startSoon(); },
        .stageShowing = [stage] { return stage->showing(); },
        .floatingVisible = [floating] { return floating->visible() && !floating->hiddenForIsland(); },
        .avoidIsland = [floating] { QTimer::singleShot(0, floating, &VelmorFloating::avoidIsland); },
        .sheetOnBareChat = [sheet] { return sheet->onBareChat(); },
        .sheetCurrentPage = [sheet] { return sheet->currentPage(); },
        .showPage = [sheet](const std::string& raw) { sheet->show(raw); },
        .showPages = [sheet] { sheet->model().showPages(); },
        .growSheet = [sheet] { sheet->grow(); },
        .sheetKeys = [sheet](int key, int modifiers) { return sheet->keys(key, modifiers); },
        // A running chat answer is a mood source and the Chat tab's dot; the scheduler's runs too.
        .chatRunning = [composer] { return composer->running(); },
        .todayRunning = [today = &m_today->model()] { return today->running().has_value(); },
        .schedulerRunning = [scheduler = m_scheduler.get()] { return scheduler->running().has_value(); },
        .actionsRunning = [actions] { return actions->anyWorking(); },
        // The Chat tab, a chip or moving to Chat puts the keyboard in the chat's field.
        .chatFocusRequest = [focus = m_chat->focus.get()] { focus->raise(); },
        // The menu is the delegate's, made last as it refers to everything; the island asks for it
        // on a click, after start-up.
        .popUpIslandMenu = [this] { m_delegate->popUpIslandMenu(); },
        .appHasModalWindow = [] { return VelmorPanels::current() || QApplication::activeModalWidget(); },
        .folderHasTop = [folder] { return folder->top().has_value(); },
        .folderIsDemo = [folder] { return folder->isDemo(); },
        .trayMissing = [tray = m_statusItem.get()] { return !tray->available(); },
        .chooseFolder = [folder] { folder->choose(); },
        .storeHasForYou = [store] { return store->forYou().has_value(); },
        .letterSentence =
            [store] {
                if (!store->forYou()) return std::string();
                const auto visible = store->visibleNeeds(std::chrono::system_clock::now());
                return VelmorLetter::sentence(visible, store->forYou()->ringDecisions().size(),
                                              store->forYou()->needs.size() - visible.size());
            },
        .setupProblem = [this]() -> std::optional<IslandNeighbours::SetupLine> {
            const auto lines = m_setup->problemLines(false);
            if (lines.empty()) return std::nullopt;
            const auto fix = lines.front().fix;
            // The fix runs a turn later: what it changes redraws the row that holds its button.
            return IslandNeighbours::SetupLine{
                .text = lines.front().text, .shortText = lines.front().shortAction, .run = [this, fix] {
                    QTimer::singleShot(0, this, [this, fix] { m_setup->fixProblem(fix); });
                }};
        },
        // Coming on screen, the home view reads the store, the runner's facts (its version once a
        // launch) and the settings once, and looks at this system again for the setup problem row.
        .homeRefresh =
            [this] {
                m_store->start();
                m_chat->model->refresh();
                if (m_config->revision() == 0) m_config->reload();
                m_setup->systemCheck().ask();
                // The sessions it shows are the ones running now, as the Sessions page lists them.
                m_sheet->refreshAgents();
            },
        .reduceMotion = [reduce = m_reduceMotion.get()] { return reduce->on(); },
    });
    IslandNeighbours& n = *m_islandNeighbours;
    connect(&sheet->model(), &VelmorSheetModel::shownChanged, &n, &IslandNeighbours::sheetChanged);
    // What the island rests on: the stage showing while the floating character is away, the store,
    // and the home view's sentence, which follows the user's folder and the runner's summaries;
    // showing it reads the settings again.
    connect(stage, &VelmorStage::showingChanged, &n, &IslandNeighbours::restingChanged);
    connect(floating, &VelmorFloating::changed, &n, &IslandNeighbours::restingChanged);
    connect(folder, &VelmorFolder::changed, &n, &IslandNeighbours::restingChanged);
    for (auto changed :
         {&VelmorStore::summaryChanged, &VelmorStore::forYouChanged, &VelmorStore::notNowRevisionChanged}) {
        connect(store, changed, &n, &IslandNeighbours::restingChanged);
        connect(store, changed, &n, &IslandNeighbours::moodSourcesChanged);
    }
    // The setup problem row follows what its lines read.
    connect(m_chat->model.get(), &VelmorChatModel::changed, &n, &IslandNeighbours::restingChanged);
    connect(&m_setup->setup(), &VelmorSetup::changed, &n, &IslandNeighbours::restingChanged);
    connect(&m_setup->systemCheck(), &SetupSystemCheck::changed, &n, &IslandNeighbours::restingChanged);
    connect(m_config.get(), &VelmorConfig::revisionChanged, &n, &IslandNeighbours::restingChanged);
    // The mood's sources.
    connect(&m_today->model(), &VelmorTodayModel::changed, &n, &IslandNeighbours::moodSourcesChanged);
    auto wasRunning = std::make_shared<bool>(false);
    connect(composer, &ChatComposerState::changed, &n, [&n, composer, wasRunning] {
        const bool running = composer->running();
        if (running == *wasRunning) return;  // a problem line or a picture changes nothing here
        *wasRunning = running;
        emit n.moodSourcesChanged();
    });
    connect(m_scheduler.get(), &VelmorScheduler::changed, &n, &IslandNeighbours::moodSourcesChanged);
    connect(actions, &VelmorActions::runsChanged, &n, &IslandNeighbours::moodSourcesChanged);
    m_notchKeeper = std::make_unique<VelmorNotchKeeper>(
        VelmorNotchKeeper::Deps{.notch = *m_notch, .neighbours = n, .log = appLogLine});
}

void VelmorShell::makeDelegate() {
    VelmorStore* store = m_store.get();
    // After the start-up's first turn, when the store has read the folder it restored; and the
    // Claude Code sessions already running, so that the board knows them before any hook event.
    QTimer::singleShot(0, this, [this] {
        m_firstSummary->check();
        m_sheet->refreshAgents();
    });

    VelmorIsland* island = m_island.get();
    VelmorNotch* notch = m_notch.get();
    m_services = ShellServices{
        .modelsRefresh = [this] { startRunnerBridge(*m_runner); },
        // Started by the launch, right after the saved folder is restored, so it reads that folder.
        .storeStart = [store] { store->start(); },
        .schedulerStart = [this] { startScheduler(); },
        .hookStart = [hook = m_hook.get()] { startHookServer(*hook); },
        .hookRemoveSocket = [hook = m_hook.get()] { hook->quit(); },
        .helperLinkStart = [link = m_helperLink.get()] { link->start(); },
        .helperLinkStop = [link = m_helperLink.get()] { link->stop(); },
        .notchStart = [this] { startIsland(); },
        .notchOpenSheet = [notch] { notch->openSheet(); },
        .sheetShow = [sheet = m_sheet.get()](const std::string& page) { sheet->show(page); },
        .sheetGrow = [sheet = m_sheet.get()] { sheet->grow(); },
        .islandMenuClosed =
            [island, notch] {
                island->setMenuUp(false);
                if (IslandController* c = notch->controller()) c->menuClosed();
            },
        // The island keeps its two preferences; it writes them to the same settings file.
        .openOnHover = [island] { return island->openOnHover(); },
        .setOpenOnHover = [island](bool on) { island->setOpenOnHover(on); },
        .islandDisplay = [island] { return island->islandDisplay().storageValue(); },
        .setIslandDisplay =
            [island](const std::string& v) { island->setIslandDisplay(IslandDisplayChoice::fromStorage(v)); },
        .floatingStart = [character = m_character.get()] { character->start(); },
        // With no folder chosen and no setup yet, Velmor runs on the demo folder.
        .setupStartIfNeeded =
            [this] {
                if (m_settingsUnread) {
                    appendAppLog("Velmor setup: waits until the person chooses to start from defaults");
                    return;
                }
                m_setup->setup().startIfNeeded();
                if (m_folder->top()) return;
                auto made = VelmorDemo::make(VelmorResources::dir(), m_places.appData());
                if (!made) {
                    appendAppLog("Velmor: Zazo could not be opened: " + made.status().message());
                    return;
                }
                m_folder->useDemo(*made);
            },
        .setupOpen = [setup = m_setup.get()] { setup->setup().open(); },
    };
    m_delegate = std::make_unique<VelmorAppDelegate>(
        VelmorAppDelegate::Deps{
            .folder = *m_folder,
            .places = *m_projectPlaces,
            .statusItem = *m_statusItem,
            .screens = *m_screens,
            .resourcesDir = VelmorResources::dir(),
            .confirmFolder = [this](const std::string& path) { return confirmFolder(path); }},
        m_services);
}

void VelmorShell::startScheduler() {
    m_scheduler->start();
    m_reminders->start();
    // Wakes from logind; a desktop without it still has the wall-clock timer.
    m_schedulerSleep = m_deps.sleepWatch();
    m_schedulerSleep->setHandler([this](SleepWatch::Event event) {
        switch (event) {
            case SleepWatch::Event::Wake:
                m_scheduler->wake();
                m_reminders->woke();
                break;
            case SleepWatch::Event::Lock:
            case SleepWatch::Event::Unlock:
                m_reminders->setScreenLocked(event == SleepWatch::Event::Lock);
                break;
            case SleepWatch::Event::Sleep:
                break;
        }
    });
}

void VelmorShell::startIsland() {
    if (m_islandWindow) return;
    m_islandSource = std::make_unique<BoardIslandSource>(BoardIslandSource::Deps{
        .board = *m_board,
        .hook = *m_hook,
        .helperAnswer = [link = m_helperLink.get()](const std::string& cardId,
                                                    CardChoice choice) { link->answer(cardId, choice); },
        .activate = [desktop = m_hostDesktop.get()](const ClaudeHost& host) { host.activate(*desktop); },
        .takeMeTo = [sheet = m_sheet.get()](const std::string& id) { sheet->forward().takeMeTo(id); },
        .hookOn = [settings =
                       m_settings.get()] { return settings->value(defaults::kClaudeHookInstalled).toBool(); },
    });
    m_islandContext = std::make_unique<IslandContext>(IslandContext{.island = *m_island,
                                                                    .board = *m_islandSource,
                                                                    .neighbours = *m_islandNeighbours,
                                                                    .clock = *m_clock,
                                                                    .notch = *m_notch});
    m_islandWindow = velmor::startIsland(
        *m_notchKeeper, *m_islandContext,
        IslandDesktop{.pointer = m_deps.pointerMonitor(),
                      .sleep = m_deps.sleepWatch(),
                      .crossings = m_deps.pointerCrossings ? m_deps.pointerCrossings() : nullptr},
        {.pageView = [view = m_sheetView.get()](QWidget* parent) { return view->view(parent); },
         .character = [stage = m_stage.get()](QWidget* parent) { return stage->islandDrop(parent); }});
    if (m_islandWindow) {
        m_stage->setWindow(*m_islandWindow);
        m_sheetView->followPrewarm(m_islandWindow->prewarm());
    }
    VelmorNotch* notch = m_notch.get();
    VelmorPanels::setStepAside([notch](bool on, const std::string& reason) {
        if (IslandController* c = notch->controller()) c->stepAside(on, reason);
    });
    if (m_deps.fileChooser) VelmorPanels::setDesktopChooser(m_deps.fileChooser());
}

void VelmorShell::launch() {
    assemble();
    // Pending reminders go to system timers first, before anything of quitting can fail.
    connect(qApp, &QCoreApplication::aboutToQuit, this, [this] { m_reminders->giveBack(); });
    connect(qApp, &QCoreApplication::aboutToQuit, m_delegate.get(),
            &VelmorAppDelegate::applicationWillTerminate);
    onTermSignals([](int) { QCoreApplication::quit(); });
    if (m_instance) {
        m_instance->setHandler([this](const std::vector<std::string>& args) { m_delegate->openURLs(args); });
    }
    m_delegate->applicationDidFinishLaunching();
    if (!m_args.empty()) m_delegate->openURLs(m_args);
}

}  // namespace velmor
