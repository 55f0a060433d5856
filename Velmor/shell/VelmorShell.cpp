#include "Velmor/shell/VelmorShell.h"

#include "shared/files/UniqueFd.h"

#include <fcntl.h>
#include <unistd.h>

#include <QApplication>
#include <QClipboard>
#include <QDBusConnection>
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
#include "Velmor/core/PathText.h"
#include "Velmor/core/QtClock.h"
#include "Velmor/core/VelmorResources.h"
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
#include "Velmor/link/VelmorHelperLink.h"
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
#include "Velmor/runner/VelmorKeyStore.h"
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
#include "platform/calendar/CalendarSource.h"
#include "platform/instance/SingleInstance.h"
#include "platform/lifecycle/TermSignals.h"
#include "platform/motion/ReduceMotion.h"
#include "platform/notices/DesktopNotices.h"
#include "platform/places/Places.h"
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

VelmorShell::LogInstall::LogInstall(const Places& places) {
    installAppLog(AppLogWriter::inLogsFolder(places));
}

VelmorShell::LogInstall::~LogInstall() {
    installAppLog(nullptr);
}

VelmorShell::VelmorShell(std::vector<std::string> args, QObject* parent)
    : QObject(parent),
      m_args(std::move(args)),
      m_places(std::make_unique<Places>(Places::forCurrentUser())),
      m_log(*m_places) {}

VelmorShell::~VelmorShell() {
    // The delegate goes first: it refers to everything else. Then each object before those it
    // reads: the island before the board, hook server and link it shows; the reminders before the
    // character, island and board they hold, and after the sleep watch that wakes them.
    m_delegate.reset();
    m_capture.reset();
    VelmorPanels::setStepAside({});
    m_islandWindow.reset();
    m_schedulerSleep.reset();
    m_reminders.reset();
    m_character.reset();
    m_islandContext.reset();
    m_islandSource.reset();
    m_islandNeighbours.reset();
    m_sheet.reset();
    m_setup.reset();
    m_hostDesktop.reset();
    m_notch.reset();
    m_island.reset();
    m_hookInstaller.reset();
    m_chat.reset();
    m_helperLink.reset();
    m_hook.reset();
    m_board.reset();
    m_projectPlaces.reset();
    m_config.reset();
    m_grantsAccess.reset();
    m_folder.reset();
}

bool VelmorShell::claimInstance() {
    if (Status s = m_places->ensure(m_places->runtimeDir()); !s) {
        appendAppLog("Velmor: the runtime folder is not usable: " + s.message());
        return true;  // run without the hand-over rather than not at all
    }
    m_instance = makeSingleInstance();
    switch (m_instance->claim(m_places->appSocket(), m_args)) {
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

void VelmorShell::buildDefaults() {
    // The island keeps its two preferences; it writes them to the same settings file.
    m_services.openOnHover = [this] { return m_island->openOnHover(); };
    m_services.setOpenOnHover = [this](bool on) { m_island->setOpenOnHover(on); };
    m_services.islandDisplay = [this] { return m_island->islandDisplay().storageValue(); };
    m_services.setIslandDisplay = [this](const std::string& v) {
        m_island->setIslandDisplay(IslandDisplayChoice::fromStorage(v));
    };
    // With no folder chosen and no setup yet, Velmor runs on the demo folder.
    m_services.setupStartIfNeeded = [this] {
        m_setup->setup().startIfNeeded();
        if (m_folder->top()) return;
        auto made = VelmorDemo::make(VelmorResources::dir(), m_places->appData());
        if (!made) {
            appendAppLog("Velmor: Zazo could not be opened: " + made.status().message());
            return;
        }
        m_folder->useDemo(*made);
    };
}

void VelmorShell::wireSubsystems() {
    m_services.modelsRefresh = [this] { startRunnerBridge(*m_runner); };
    m_services.grantsCarry = [this](const std::string& from, const std::string& to) {
        m_runner->grants->carry(from, to);
    };

    VelmorBoard::Deps boardOptions;
    boardOptions.timers = m_clock.get();
    m_board = std::make_unique<VelmorBoard>(boardOptions);
    VelmorHook::Options hookOptions;
    hookOptions.socketPath = m_places->hookSocket();
    hookOptions.timers = m_clock.get();
    m_hook = std::make_unique<VelmorHook>(*m_board, hookOptions);

    m_services.helperLinkStart = [this] { m_helperLink->start(); };
    // The link's helper cards are the board's cards; a dropped link leaves none.
    connect(m_helperLink.get(), &VelmorHelperLink::cardsChanged, this, [this] {
        std::vector<BoardCard> cards;
        for (const auto& facts : m_helperLink->cards()) cards.push_back({facts.id, facts});
        m_board->setCards(std::move(cards));
    });
    m_services.helperLinkStop = [this] { m_helperLink->stop(); };
    wireWork();

    ChatAssembly::Deps chat{
        .settings = m_settings.get(),
        .clock = m_clock.get(),
        .link = m_helperLink.get(),
        .runner = m_runner.get(),
        .folder = m_folder.get(),
        .appData = m_places->appData(),
        .cacheDir = m_places->cacheDir(),
        .home = VelmorAgentChat::accountHome(),
        .ownPlaces = {QCoreApplication::applicationDirPath().toStdString()},
        .helperPlaces =
            HelperPlaces::denied({m_places->appData(), m_places->settingsDir(), m_places->runtimeDir()}),
        .panels = [](const PanelRequest& r) { return VelmorPanels::run(r); },
        .copyText =
            [](const std::string& text) {
                QGuiApplication::clipboard()->setText(QString::fromStdString(text));
            },
    };
    chat.store = m_store.get();
    chat.notNow = m_notNow.get();
    m_timeline = std::make_unique<VelmorTimeline>(m_places->appData());
    chat.timeline = m_timeline.get();
    // The setup's manual model tells the chat when the manual changed since it was recorded.
    VelmorManualModel* manual = &m_setup->manual();
    chat.manualCheck = [manual] { manual->check(); };
    chat.manual = [manual] { return manual->manual(); };
    chat.setManualHook = [manual](std::function<void()> hook) { manual->afterCheck = std::move(hook); };
    chat.schedulerReload = [this] { m_scheduler->reload(false); };
    // Voice input: the desktop's microphone and a recogniser of the person's language, on this computer.
    chat.voiceCapture = [] { return makeAudioCapture(); };
    chat.voiceRecognizer = [](const std::string& locale) {
        return makeSpeechRecognizer(locale, speechModelRoots());
    };
    chat.voiceLocale = [] { return QLocale::system().name().toStdString(); };
    m_chat = ChatAssembly::make(std::move(chat));
    m_setup->setChat(*m_chat->model);
    m_talk = ShellChat::wire(*m_chat);

    m_services.hookStart = [this] { startHookServer(*m_hook); };
    // The Sessions page offers it: made before the sheet.
    m_hookInstaller = std::make_unique<HookInstaller>(HookInstaller::Deps::forCurrentUser(
        [folder = m_folder.get()]() -> std::optional<HookInstaller::UserFolder> {
            if (!folder->top()) return std::nullopt;
            return HookInstaller::UserFolder{*folder->top(), folder->isDemo()};
        }));
    wireIsland();
    m_services.hookRemoveSocket = [this] { m_hook->quit(); };
}

void VelmorShell::wireScheduler() {
    VelmorScheduler::Deps deps;
    VelmorRunner* runner = m_runner->runner.get();
    deps.run = [runner](const std::vector<std::string>& args, RunnerLineCallback onLine,
                        RunnerDoneCallback onDone, std::shared_ptr<VelmorRunHandle> handle) {
        return runner->run(args, std::nullopt, std::nullopt, false, std::move(onLine), std::move(onDone),
                           std::move(handle));
    };
    deps.clock = m_clock.get();
    deps.settings = m_settings.get();
    deps.timer = makeRealtimeDueTimer();
    deps.watch = makeFileWatch();
    deps.dataFolder = [this] { return m_folder->data(); };
    deps.readSettingsFile = [this](const std::string& path) { return m_runner->jsonFile->visible(path); };
    deps.updateJobsFile = [this](const std::string& path, const std::function<void(nlohmann::json&)>& edit,
                                 std::function<void(VelmorSettingResult)> done) {
        return m_runner->jsonFile->update(path, false, edit, std::move(done));
    };
    deps.runnerState = [this] { return m_runner->files->helperState(runnerVersion()).kind; };
    // A job's run may have changed the person's files: the store and the sheet read them again.
    deps.afterAction = [this] { m_sheet->afterAction(); };
    m_scheduler = std::make_unique<VelmorScheduler>(std::move(deps));
    // Undoing a reminder reads the job list again.
    m_runner->verbs = std::make_unique<VelmorVerbs>(*m_runner->runner, [this](std::function<void()> then) {
        m_scheduler->reload(false, std::move(then));
    });
    // A list read that could not start without the runner files said so; once they are in, read
    // again (with the check a launch makes), whichever view installed them.
    connect(m_runner->files.get(), &VelmorRunnerFiles::filesPlaced, m_scheduler.get(),
            [this] { m_scheduler->reload(true); });
    m_services.schedulerStart = [this] {
        m_scheduler->start();
        m_reminders->start();
        // Wakes from logind; a desktop without it still has the wall-clock timer.
        m_schedulerSleep = makeSleepWatch();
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
    };
}

void VelmorShell::wireWork() {
    VelmorWork::Deps n;
    VelmorHelperLink* link = m_helperLink.get();
    n.helper = std::make_shared<LinkWorkHelper>(*link);
    VelmorRunner* runner = m_runner->runner.get();
    n.openTerminal = [runner](const std::vector<std::string>& args, std::function<void(bool)> done) {
        bool started = runner->run(
            args, std::nullopt, std::nullopt, false, [](const std::string&) {},
            [done](const VelmorRunnerEnding& ending) { done(ending.status == 0); });
        if (!started) done(false);
    };
    // A piece works under the chat's rules: the places the chat closes stay closed to it, and a
    // folder the chat refuses cannot be its project. The chat is made after the work model.
    n.refusal = [this](const std::string& path) {
        return VelmorAgentChat::refusal(path, m_chat->agent->closedPlaces(), VelmorAgentChat::accountHome());
    };
    n.closedPlaces = [this] { return m_chat->agent->closedPlaces(); };
    n.chatFolders = [this] { return m_chat->agent->current(); };
    m_workDraft = std::make_unique<VelmorWorkDraft>();
    m_work = std::make_unique<VelmorWork>(std::move(n), *m_workDraft);
    connect(link, &VelmorHelperLink::workListReceived, m_work.get(),
            [this](const WorkListWire& list) { m_work->received(list); });
    connect(link, &VelmorHelperLink::workRefreshWanted, m_work.get(), [this] { m_work->refresh(); });
}

void VelmorShell::wireIsland() {
    // The island's window lives until the shell goes and reads its board and neighbours until
    // then.
    m_island = std::make_unique<VelmorIsland>(m_settings.get());
    m_notch = std::make_unique<VelmorNotch>(*m_island, [](const std::string& text) { appendAppLog(text); });
    m_islandNeighbours = std::make_unique<IslandNeighbours>();
    IslandNeighbours* neighbours = m_islandNeighbours.get();
    // The home view's sentence follows the user's folder and the runner's summaries.
    connect(m_folder.get(), &VelmorFolder::changed, neighbours, &IslandNeighbours::restingChanged);
    for (auto changed :
         {&VelmorStore::summaryChanged, &VelmorStore::forYouChanged, &VelmorStore::notNowRevisionChanged}) {
        connect(m_store.get(), changed, neighbours, &IslandNeighbours::restingChanged);
        connect(m_store.get(), changed, neighbours, &IslandNeighbours::moodSourcesChanged);
    }
    neighbours->popUpIslandMenu = [this] { m_delegate->popUpIslandMenu(); };
    neighbours->appHasModalWindow = [] {
        return VelmorPanels::current() || QApplication::activeModalWidget();
    };
    neighbours->showPage = [this](const std::string& page) { m_services.sheetShow(page); };
    // The home view's sentence follows the user's folder; showing it reads the settings again.
    neighbours->schedulerRunning = [this] { return m_scheduler->running().has_value(); };
    neighbours->folderHasTop = [this] { return m_folder->top().has_value(); };
    neighbours->folderIsDemo = [this] { return m_folder->isDemo(); };
    neighbours->trayMissing = [this] { return !m_statusItem->available(); };
    neighbours->chooseFolder = [this] { m_folder->choose(); };
    // Coming on screen, the home view reads the store, the runner's facts (its version once a
    // launch) and the settings once, and looks at this system again for the setup problem row.
    neighbours->homeRefresh = [this] {
        m_store->start();
        m_chat->model->refresh();
        if (m_config->revision() == 0) m_config->reload();
        m_setup->systemCheck().ask();
        // The sessions it shows are the ones running now, as the Sessions page lists them.
        m_sheet->refreshAgents();
    };
    neighbours->setupProblem = [this]() -> std::optional<IslandNeighbours::SetupLine> {
        const auto lines = m_setup->problemLines(false);
        if (lines.empty()) return std::nullopt;
        const auto fix = lines.front().fix;
        // The fix runs a turn later: what it changes redraws the row that holds its button.
        return IslandNeighbours::SetupLine{
            lines.front().text, lines.front().shortAction,
            [this, fix] { QTimer::singleShot(0, this, [this, fix] { m_setup->fixProblem(fix); }); }};
    };
    // The row follows what its lines read.
    connect(m_chat->model.get(), &VelmorChatModel::changed, neighbours, &IslandNeighbours::restingChanged);
    connect(&m_setup->setup(), &VelmorSetup::changed, neighbours, &IslandNeighbours::restingChanged);
    connect(&m_setup->systemCheck(), &SetupSystemCheck::changed, neighbours,
            &IslandNeighbours::restingChanged);
    connect(m_config.get(), &VelmorConfig::revisionChanged, neighbours, &IslandNeighbours::restingChanged);
    // The summary store: counts, the ring decision and the letter's sentence.
    neighbours->storeNeedsCount = [this] { return m_store->needsCount(); };
    neighbours->storeHasSummary = [this] { return m_store->summary().has_value(); };
    neighbours->storeHasForYou = [this] { return m_store->forYou().has_value(); };
    neighbours->storeHasRingDecision = [this] { return m_store->ringDecision().has_value(); };
    neighbours->ringDaysToRevisit = [this] {
        const auto ring = m_store->ringDecision();
        return ring ? static_cast<int>(ring->daysToRevisit.value_or(0)) : 0;
    };
    neighbours->storeStart = [this] { m_store->start(); };
    neighbours->storeStartSoon = [this] { m_store->startSoon(); };
    neighbours->letterSentence = [this] {
        if (!m_store->forYou()) return std::string();
        const auto visible = m_store->visibleNeeds(std::chrono::system_clock::now());
        return VelmorLetter::sentence(visible, m_store->forYou()->ringDecisions().size(),
                                      m_store->forYou()->needs.size() - visible.size());
    };
    // The desktop's reduce-motion setting, read once when it answers and followed after that.
    m_reduceMotion = makeReduceMotion();
    neighbours->reduceMotion = [this] { return m_reduceMotion->on(); };
    m_hostDesktop = std::make_unique<SystemHostDesktop>(makeWindowRaiser());
    neighbours->todayRunning = [this] { return m_today->model().running().has_value(); };
    // A running chat answer is a mood source and the Chat tab's dot; the scheduler's runs too.
    neighbours->chatRunning = [this] { return m_chat->composer->running(); };
    auto wasRunning = std::make_shared<bool>(false);
    connect(m_chat->composer.get(), &ChatComposerState::changed, neighbours, [this, neighbours, wasRunning] {
        const bool running = m_chat->composer->running();
        if (running == *wasRunning) return;  // a draft's keystrokes change nothing here
        *wasRunning = running;
        emit neighbours->moodSourcesChanged();
    });
    connect(m_scheduler.get(), &VelmorScheduler::changed, neighbours, &IslandNeighbours::moodSourcesChanged);
    // The Chat tab, a chip or moving to Chat puts the keyboard in the chat's field.
    neighbours->chatFocusRequest = [this] { m_chat->focus->raise(); };
    m_sheet = std::make_unique<ShellSheet>(ShellSheet::Deps{
        .board = *m_board,
        .notch = *m_notch,
        .desktop = *m_hostDesktop,
        .files = *m_desktopOpen,
        .installer = *m_hookInstaller,
        .folder = *m_folder,
        .places = *m_projectPlaces,
        .runner = *m_runner->runner,
        .clock = *m_clock,
        .store = *m_store,
        .notNow = *m_notNow,
        .chatAppear =
            [this] {
                m_chat->model->refresh();
                m_chat->thread->appear();
            },
        .schedulerFailed =
            [this] {
                const double now =
                    std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch())
                        .count();
                return !m_scheduler->recentFailures(now).empty();
            },
        .chatPage = [this](QWidget* parent) -> QWidget* { return chatPage(parent); },
        .closeChatSelection = [this] { m_chat->select->close(); },
        .runnerVersion = [this] { return m_chat->model->runnerVersion(); },
        .morePages = [this](VelmorPage page, QWidget* parent) -> QWidget* {
            if (page == VelmorPage::Today) return m_today->todayPage(parent);
            return m_setup->page(page, parent);
        },
        .backToSetup =
            [this] {
                // Back to the user's own folder (or none), Try Zazo counted done, setup shown.
                m_folder->leaveDemo();
                m_setup->setup().mark(SetupStep::Zazo, SetupMark::Done);
                m_setup->setup().open();
            },
        .taskPage = [this](const std::string& id, std::function<QWidget*(const std::string&, QWidget*)> panel,
                           QWidget* parent) { return m_today->taskPage(id, std::move(panel), parent); },
        .settingsVisited = [this] { m_setup->settingsVisited(); },
        // Accept on a need's row files through the chat's one filing, which hides the need.
        .readBack =
            [this](const std::string& number, const std::string& path, const std::string& key,
                   const std::string& project, std::function<void(std::string)> done) {
                m_chat->thread->fileReadBacks({{number, path, key, project}}, "accepted",
                                              [done](std::string line, bool) { done(std::move(line)); });
            },
        .talk = *m_talk});
    m_capture = std::make_unique<ShellCapture>(ShellCapture::Deps{
        .runner = *m_runner->runner,
        .thread = *m_chat->thread,
        .clock = *m_clock,
        .screenArea =
            [this] {
                QScreen* screen = m_islandWindow ? m_islandWindow->islandScreen() : nullptr;
                if (!screen) screen = QGuiApplication::primaryScreen();
                return screen ? screen->availableGeometry() : QRect();
            },
        .startSoon = [this] { m_store->startSoon(); },
        .seeIdeas =
            [this] {
                m_sheet->model().show(VelmorPage::Ideas);
                m_islandNeighbours->growSheet();
            }});
    m_sheet->setNewIdea([this](VelmorActions& actions) { m_capture->newIdea(actions); });
    m_sheet->setSchedulePage([this](VelmorActions& actions, VelmorSheetModel& model, VelmorPageVisits& visits,
                                    VelmorAfterMotion& afterMotion, QWidget* parent) -> QWidget* {
        VelmorScheduledPage::Deps ss;
        ss.scheduler = m_scheduler.get();
        ss.actions = &actions;
        ss.budget = m_runner->budget.get();
        ss.sheet = &model;
        ss.visits = &visits;
        ss.afterMotion = &afterMotion;
        ss.clock.route = [this]() -> std::optional<VelmorRoute> { return m_runner->ai->route(); };
        ss.helperLine = [this](QWidget* parent) { return m_setup->helperLine(parent); };
        return new VelmorScheduledPage(std::move(ss), parent);
    });
    IslandPanel::Deps factories;
    factories.pageView = m_sheet->wire(*neighbours, m_services);
    m_character = std::make_unique<ShellCharacter>(ShellCharacter::Deps{
        .settings = *m_settings,
        .clock = *m_clock,
        .reduceMotion = *m_reduceMotion,
        .notch = *m_notch,
        .island = *m_island,
        .board = *m_board,
        .drops = *m_dropEnvironment,
        .calendar = *m_calendar,
        .morningLine = [this] {
            VelmorMorningLine::add(*m_store, *m_timeline, std::chrono::system_clock::now());
        }});
    factories.character = m_character->wire(*neighbours, m_services);
    // Today reads the sheet's model and plays on the character's stage: made after both.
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
        .stage = *m_character->stage(),
        .grow = [this] { m_services.sheetGrow(); },
        .installPanel = [this](bool outdated, QWidget* parent) -> QWidget* {
            return ShellChat::installCard(*m_chat, *m_runner, outdated, parent);
        },
        .sessionLog = SessionLog::defaultPath(),
        .homeFolder = QDir::homePath().toStdString(),
        .writeDay = [this] { m_calendar->writeDay(); },
        .calendar = *m_calendar,
        .drops = *m_dropEnvironment,
    });
    connect(&m_today->model(), &VelmorTodayModel::changed, neighbours, &IslandNeighbours::moodSourcesChanged);
    m_reminders = std::make_unique<ShellReminders>(
        ShellReminders::Deps{
            .settings = *m_settings,
            .clock = *m_clock,
            .scheduler = *m_scheduler,
            .runner = *m_runner->runner,
            .appData = m_places->appData(),
            .board = *m_board,
            .island = *m_island,
            .timeline = *m_timeline,
            .config = *m_config,
            .reduceMotion = *m_reduceMotion,
            .stage = *m_character->stage(),
            .floating = *m_character->floating(),
        },
        ShellReminders::Desktop{.notices = makeDesktopNotices(), .timers = makeUserTimers()});
    m_character->showReminders(*m_reminders);
    connect(m_scheduler.get(), &VelmorScheduler::endedChanged, this, [this] {
        if (auto e = m_scheduler->ended()) {
            QTimer::singleShot(0, this, [this, e] { m_character->jobEnded(e->name, e->ok, e->stopped); });
        }
    });
    m_services.notchStart = [this, factories] {
        if (m_islandWindow) return;
        m_islandSource = std::make_unique<BoardIslandSource>(BoardIslandSource::Deps{
            .board = *m_board,
            .hook = *m_hook,
            .helperAnswer = [this](const std::string& cardId,
                                   CardChoice choice) { m_helperLink->answer(cardId, choice); },
            .activate = [this](const ClaudeHost& host) { host.activate(*m_hostDesktop); },
            .takeMeTo = [this](const std::string& id) { m_sheet->forward()->takeMeTo(id); },
            .hookOn = [this] { return m_settings->value(defaults::kClaudeHookInstalled).toBool(); }});
        m_islandContext = std::make_unique<IslandContext>(IslandContext{.island = *m_island,
                                                                        .board = *m_islandSource,
                                                                        .neighbours = *m_islandNeighbours,
                                                                        .clock = *m_clock});
        m_islandWindow = startIsland(*m_notch, *m_islandContext, factories);
        if (m_islandWindow) {
            m_character->setWindow(*m_islandWindow);
            m_sheet->followPrewarm(m_islandWindow->prewarm());
        }
        VelmorPanels::setStepAside([this](bool on, const std::string& reason) {
            if (IslandController* c = m_notch->controller()) c->stepAside(on, reason);
        });
    };
    m_services.notchOpenSheet = [this] { m_notch->openSheet(); };
    m_services.islandMenuClosed = [this] {
        m_island->setMenuUp(false);
        if (IslandController* c = m_notch->controller()) c->menuClosed();
    };
}

std::optional<int> VelmorShell::runnerVersion() const {
    // What the runner said of itself to the chat, once asked; until then the installed copy's number.
    if (auto said = m_chat ? m_chat->model->runnerVersion() : std::nullopt) return said;
    return m_runner->files->installedVersion();
}

QWidget* VelmorShell::chatPage(QWidget* parent) {
    if (!m_remindersSeen) m_remindersSeen = std::make_unique<VelmorRemindersSeen>(*m_settings);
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
                     .openToday = [this] { m_sheet->model().show(VelmorPage::Today); },
                     .openSettings =
                         [this] {
                             m_store->startSoon();
                             m_sheet->model().show(VelmorPage::Settings);
                             m_islandNeighbours->growSheet();
                         },
                     .manualCard = [this](QWidget* parent) -> QWidget* {
                         return new VelmorManualCard(m_setup->manual(), parent);
                     },
                     .inFront = [this] { return m_sheet->visits().seen(VelmorPage::Chat); },
                     .visits = m_sheet->visits(),
                     .afterMotion = m_sheet->afterMotion()}
        .page(parent);
}

void VelmorShell::assemble() {
    m_places->ensure(m_places->settingsDir());
    m_places->ensure(m_places->appData());
    {
        // Made private before the settings library first writes it; its rewrites keep the mode.
        const UniqueFd made(
            ::open(m_places->settingsFile().c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
    }
    m_settings =
        std::make_unique<QSettings>(QString::fromStdString(m_places->settingsFile()), QSettings::IniFormat);
    m_clock = std::make_unique<QtClock>();
    m_desktopOpen = std::make_unique<DesktopOpen>(DesktopOpen::Deps{
        .fold =
            [this] {
                // The window about to open would come up under an open island: it folds first.
                if (!m_island || m_island->mode() != IslandMode::Expanded) return false;
                IslandCollapse::post();
                return m_island->mode() != IslandMode::Expanded;
            },
        .unfold = [this] { m_notch->openSheet(); },
        .now =
            [] {
                return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
                    .count();
            },
        .log = [](const std::string& line) { appendAppLog(line); },
        .reveal =
            [](std::function<void(const std::string&)> openFolder) {
                return makeFileReveal(QDBusConnection::sessionBus(), std::move(openFolder));
            },
    });
    m_dropEnvironment = std::make_unique<VelmorDropEnvironment>();
    buildDefaults();

    m_folder = std::make_unique<VelmorFolder>(m_settings.get(), m_places->appData(), m_places->home(),
                                              [](const PanelRequest& r) { return VelmorPanels::run(r); });
    VelmorFolder* folder = m_folder.get();
    // The application's own copy of the grant keys: the calendar reads it, and the runner hands it
    // on with every folder verb.
    auto grants = std::make_unique<VelmorGrants>(
        *m_settings, VelmorGrants::Deps{.folder = [folder] { return grantFolder(*folder); },
                                        .log = [](const std::string& line) { appendAppLog(line); },
                                        .home = m_places->home()});
    // The desktop's calendar store; it is first reached when reading the calendar is switched on.
    m_calendar = std::make_unique<VelmorCalendar>(VelmorCalendar::Deps{
        .source = makeCalendarSource({.log = [](const std::string& line) { appendAppLog(line); }}),
        .grant = [grants = grants.get()](const std::string& key) { return grants->value(key); },
        .dataFolder = [folder] { return folder->data(); },
        .now =
            [] {
                return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch())
                    .count();
            },
        .log = [](const std::string& line) { appendAppLog(line); },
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
    m_projectPlaces = std::make_unique<VelmorPlaces>(
        m_folder.get(), m_settings.get(), m_configFile.get(), *m_config, m_places->home(), makeFileWatch(),
        [](const PanelRequest& r) { return VelmorPanels::run(r); }, m_clock.get());
    // The runner hands on the places read last; a settings write that is in the file is read again.
    followPlaces(*m_runner->grants, *m_projectPlaces);
    connect(m_runner->jsonFile.get(), &VelmorJSONFile::written, m_projectPlaces.get(), &VelmorPlaces::reload);
    // Not now, which the store asks of every need it counts; each change has its pages compute again.
    m_notNow = std::make_unique<VelmorNotNow>(*m_settings);
    // The one reader of the runner's summaries, before the setup that reads it again; the folder
    // restarts it on every change of folder.
    m_store = std::make_unique<VelmorStore>(VelmorStore::Deps{
        .top = [this] { return m_folder->top(); },
        .data = [this] { return m_folder->data(); },
        .makeWatch = [] { return makeFileWatch(); },
        .clock = m_clock.get(),
        .wallNow = [] { return std::chrono::system_clock::now(); },
        .hidden = [notNow = m_notNow.get()](
                      const std::string& key,
                      std::chrono::system_clock::time_point now) { return notNow->hidden(key, now); }});
    connect(m_notNow.get(), &VelmorNotNow::changed, m_store.get(), &VelmorStore::raiseNotNow);
    // The helper link, before the setup whose settings follow its pairing; a launch step starts it.
    HelperLinkSetup linkSetup =
        HelperLinkSetup::forApp(std::make_shared<RunnerHelperLauncher>(*m_runner->runner));
    linkSetup.timers = m_clock.get();
    m_helperLink = std::make_unique<VelmorHelperLink>(std::move(linkSetup));
    wireScheduler();
    m_setup = std::make_unique<ShellSetup>(ShellSetup::Deps{.settings = *m_settings,
                                                            .places = *m_places,
                                                            .runner = *m_runner,
                                                            .folder = *m_folder,
                                                            .projectPlaces = *m_projectPlaces,
                                                            .config = *m_config,
                                                            .services = m_services,
                                                            .desktop = *m_desktopOpen,
                                                            .calendar = *m_calendar,
                                                            .store = *m_store,
                                                            .link = *m_helperLink});
    m_services.setupOpen = [this] { m_setup->setup().open(); };
    m_setup->setLimits([this](QWidget* over) { ShellLibrary::showLimits(over, m_sheet->model()); });
    // The floating character and the reminders are made later; their sections ask when drawn.
    m_setup->setSections(
        [this](QWidget* parent) -> QWidget* {
            VelmorFloating* floating = m_character->floating();
            VelmorFloatingSettingsView::Deps d;
            d.settings = &floating->settings();
            d.wallNow = [floating] { return floating->now(); };
            {
                PendingNotices* notices = m_reminders->notices();
                d.noticeAccess =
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
                    };
            }
            return new VelmorFloatingSettingsView(std::move(d), parent);
        },
        [this](QWidget* parent) -> QWidget* {
            return new VelmorReminderSettings(m_reminders->records(), m_reminders->moment(), parent);
        });
    // The add-on switches over the chat's link seam, following whether the helper is paired.
    m_setup->setAddOnsSection([this](QWidget* parent) -> QWidget* {
        auto* view = new VelmorAddOnSwitchesView(*m_chat->link, parent);
        VelmorHelperLink* link = m_helperLink.get();
        auto follow = [view, link] { view->setPaired(link->state().kind == HelperLinkState::Kind::Paired); };
        connect(link, &VelmorHelperLink::stateChanged, view, follow);
        follow();
        return view;
    });
    // The care block: config.json's "care" values, rebuilt on each change of the model.
    CareCities::setShippedEngine(m_runner->files->bundledEngine());
    m_setup->setCareSection([this](QWidget* parent) -> QWidget* {
        VelmorConfig* config = m_config.get();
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
    });
    // Started by the launch, right after the saved folder is restored, so it reads that folder.
    m_services.storeStart = [this] { m_store->start(); };
    m_firstSummary = std::make_unique<VelmorFirstSummary>(VelmorFirstSummary::Deps{
        .store = m_store.get(),
        .top = [this] { return m_folder->top(); },
        .run =
            [this](std::function<void(bool)> done) {
                return m_runner->runner->run(
                    {"summary"}, std::nullopt, std::nullopt, false, [](const std::string&) {},
                    [done](const VelmorRunnerEnding& ending) { done(ending.status == 0); });
            },
        .log = [](const std::string& line) { appendAppLog(line); },
    });
    // After the start-up's first turn, when the store has read the folder it restored; and the
    // Claude Code sessions already running, so that the board knows them before any hook event.
    QTimer::singleShot(0, this, [this] {
        m_firstSummary->check();
        m_sheet->refreshAgents();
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

    // Another folder in use: the store, the scheduled jobs and the places read it, in that order.
    connect(m_folder.get(), &VelmorFolder::switched, this, [this](bool thenCheck) {
        m_store->restart();
        m_firstSummary->check();
        m_scheduler->reload(thenCheck);
        m_projectPlaces->reload();
    });
    connect(m_folder.get(), &VelmorFolder::moved, this,
            [this](const std::string& from, const std::string& to) { m_runner->grants->carry(from, to); });

    // The tray, read by the island's home view, and the screens, before the subsystems.
    m_statusItem = makeStatusItem();
    m_screens = makeScreens();
    wireSubsystems();
    // The first Today's setup step writes through the Today model, made with the island.
    m_setup->setToday(&m_today->model(), [this] {
        m_sheet->model().show(VelmorPage::Today);
        m_notch->openSheet();
    });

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
