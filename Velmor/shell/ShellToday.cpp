/*
 * Makes the models behind Today and the pages that show them. The constructor builds m_model and
 * m_home once; pageDeps() then gathers them, with callbacks into the other parts, into a new set
 * for each page. todayPage() and taskPage() build a page on such a set and connect the changes it
 * must follow. Pages hold plain pointers to both models, so this object must outlive them.
 */
#include "Velmor/shell/ShellToday.h"

#include "Velmor/board/VelmorBoard.h"
#include "Velmor/character/VelmorStage.h"
#include "Velmor/characterview/VelmorDropView.h"
#include "Velmor/chat/ChatAssembly.h"
#include "Velmor/chat/VelmorChatFocus.h"
#include "Velmor/chat/VelmorChatModel.h"
#include "Velmor/core/AppLog.h"
#include "Velmor/core/Clock.h"
#include "Velmor/core/VelmorRemoved.h"
#include "Velmor/folder/VelmorConfig.h"
#include "Velmor/folder/VelmorFolder.h"
#include "Velmor/reminders/VelmorCalendar.h"
#include "Velmor/runner/RunnerBridge.h"
#include "Velmor/runner/VelmorAI.h"
#include "Velmor/runner/VelmorRunner.h"
#include "Velmor/runner/VelmorRunnerFiles.h"
#include "Velmor/schedule/VelmorScheduler.h"
#include "Velmor/sheet/VelmorSheetModel.h"
#include "Velmor/summary/VelmorNotNow.h"
#include "Velmor/summary/VelmorStore.h"
#include "Velmor/summary/VelmorTodayModel.h"
#include "Velmor/todayview/VelmorTaskPage.h"
#include "Velmor/todayview/VelmorTodayHomeModel.h"
#include "Velmor/todayview/VelmorTodayPage.h"
#include "Velmor/todayview/VelmorTodayPieces.h"

namespace velmor {

// The callbacks capture pointers to the parts and not this object, and they ask for values when
// called, so a route, a root or a helper state is the one in force at that moment.
ShellToday::ShellToday(Deps deps) : m_d(std::move(deps)) {
    VelmorSheetModel* sheet = &m_d.sheet;
    VelmorStore* store = &m_d.store;
    RunnerBridge* runner = &m_d.runner;
    ChatAssembly* chat = &m_d.chat;
    VelmorStage* stage = &m_d.stage;
    m_model = std::make_unique<VelmorTodayModel>(VelmorTodayModel::Deps{
        .store = &m_d.store,
        .clock = &m_d.clock,
        .wallNow = [] { return std::chrono::system_clock::now(); },
        .root = [sheet, store]() -> std::optional<std::string> {
            // An override on the sheet wins over the store's root, so Today works in the same
            // folder as the sheet.
            if (sheet->velmorRootOverride) return sheet->velmorRootOverride;
            return store->velmorRoot();
        },
        .parse =
            [sheet](const std::string& text, const std::string& path) {
                // The reference carries no repo, only the path.
                return sheet->parse(text, VelmorDocRef{std::nullopt, path});
            },
        .run =
            [runner](const VelmorTodayModel::Words& args, std::optional<VelmorRoute> route,
                     RunnerLineCallback onLine, RunnerDoneCallback onDone,
                     std::shared_ptr<VelmorRunHandle> handle) {
                // The line and done callbacks and the handle are moved on to the runner, so
                // nothing here keeps hold of a run once it has begun.
                return runner->runner->run(args, std::nullopt, route, false, std::move(onLine),
                                           std::move(onDone), std::move(handle));
            },
        .route = [runner] { return runner->ai->route(); },
        .runnerReady =
            [runner] {
                // Only the Ready kind counts; every other state of the helper gives false. The
                // state is judged against the version installed at the time of the call.
                return runner->files->helperState(runner->files->installedVersion()).kind ==
                       VelmorHelperState::Kind::Ready;
            },
        .writeDay = m_d.writeDay,
        .checkRunner = [chat] { chat->model->refresh(); },
        .play =
            [stage](VelmorTodayModel::Moment moment) {
                // Letter is the one moment tested for. Any other plays Failed, so a moment added
                // to the model's list needs its own case here.
                stage->play(moment == VelmorTodayModel::Moment::Letter ? VelmorMoment::Letter
                                                                       : VelmorMoment::Failed);
            },
        .log = appLogLine,
    });
    m_home = std::make_unique<VelmorTodayHomeModel>(m_d.sessionLog, wallSeconds);
    // Each record the board saves is handed to the home model, and the pages hear of it through
    // that model's recordsChanged. The home model is the receiver, so the connection ends with it.
    QObject::connect(&m_d.board, &VelmorBoard::recordSaved, m_home.get(), &VelmorTodayHomeModel::add);
}

// Defined here, where both models' headers are included, because deleting through a unique_ptr
// needs the complete type.
ShellToday::~ShellToday() = default;

// Called anew for each page, so a page may change its own copy, as taskPage() does with the action
// panel. The two models behind the copies are still shared.
VelmorTodayDeps ShellToday::pageDeps() {
    VelmorConfig* config = &m_d.config;
    RunnerBridge* runner = &m_d.runner;
    VelmorFolder* folder = &m_d.folder;
    VelmorSheetModel* sheet = &m_d.sheet;
    ChatAssembly* chat = &m_d.chat;
    VelmorStore* store = &m_d.store;
    VelmorNotNow* notNow = &m_d.notNow;
    return VelmorTodayDeps{
        .store = &m_d.store,
        .today = m_model.get(),
        .sheet = &m_d.sheet,
        .home = m_home.get(),
        .board = &m_d.board,
        .scheduler = &m_d.scheduler,
        .now = wallSeconds,
        .userName = [config] { return config->userName(); },
        .route = [runner] { return runner->ai->route(); },
        .runnerInstalled = [runner] { return runner->files->installed(); },
        .helperState = [runner] { return runner->files->helperState(runner->files->installedVersion()); },
        .quit = [] { removed::quit(); },
        .isDemo = [folder] { return folder->isDemo(); },
        .meetings =
            [calendar = &m_d.calendar] {
                // Built from the calendar at each call and not kept. An event without a title is
                // listed as "Event" with its own start.
                std::vector<VelmorHomeMeeting> out;
                for (const CalendarEvent& e : calendar->meetings())
                    out.push_back({e.start, e.title.value_or("Event")});
                return out;
            },
        .installPanel = m_d.installPanel,
        .character = [drops = &m_d.drops](QWidget* parent) -> QWidget* {
            // A drop with a fixed mood and form: it shares the environment's clock and
            // reduce-motion source but does not follow the stage as the island's drop does.
            VelmorDropView::Spec spec;
            spec.mood = VelmorMood::Liquid;
            spec.form = VelmorForm::Rest;
            spec.size = 70;
            spec.theme = VelmorTheme::Notch;
            spec.overflow = 6;
            spec.moving = true;
            spec.fps = 30;
            spec.environment = drops;
            return new VelmorDropView(spec, parent);
        },
        // A task page's own: taskPage() gives it.
        .actionPanel = {},
        .notNow = [notNow](const std::string& key) { notNow->hide(key, std::chrono::system_clock::now()); },
        .talk =
            [store, sheet, chat, grow = m_d.grow] {
                // The order counts: Chat is shown and the sheet grown before the focus is raised,
                // so the keyboard is asked for only once the field's page has been called up.
                store->startSoon();
                sheet->show(VelmorPage::Chat);
                grow();
                chat->focus->raise();
            },
        .openWordLink = [sheet](
                            const QString& path,
                            const std::string& home) { VelmorTodayPieces::openWordLink(sheet, path, home); },
        .homeFolder = m_d.homeFolder,
    };
}

// Changes reach the page by two ways: refreshSoon for those that may build it again, updateSoon
// for the frequent ones that are set in place. A new signal that can come in bursts belongs with
// the second. The page is the receiver throughout, so every connection ends with it.
QWidget* ShellToday::todayPage(QWidget* parent) {
    auto* page = new VelmorTodayPage(pageDeps(), parent);
    for (auto changed : {&VelmorStore::summaryChanged, &VelmorStore::forYouChanged,
                         &VelmorStore::todayWordsChanged, &VelmorStore::notNowRevisionChanged}) {
        // These four signals cover the store's record, its words for today and Not now, each of
        // which can add or remove a part of the page.
        QObject::connect(&m_d.store, changed, page, &VelmorTodayPage::refreshSoon);
    }
    QObject::connect(m_model.get(), &VelmorTodayModel::changed, page, &VelmorTodayPage::refreshSoon);
    // What the hook events change, by the thousand a second under load: set in place.
    QObject::connect(m_home.get(), &VelmorTodayHomeModel::recordsChanged, page, &VelmorTodayPage::updateSoon);
    QObject::connect(&m_d.board, &VelmorBoard::sessionsChanged, page, &VelmorTodayPage::updateSoon);
    QObject::connect(&m_d.board, &VelmorBoard::approvalChanged, page, &VelmorTodayPage::updateSoon);
    // Back to refreshSoon from here on: the scheduler, the settings and the meetings change far
    // less often than the hook events above.
    QObject::connect(&m_d.scheduler, &VelmorScheduler::changed, page, &VelmorTodayPage::refreshSoon);
    QObject::connect(&m_d.config, &VelmorConfig::revisionChanged, page, &VelmorTodayPage::refreshSoon);
    QObject::connect(&m_d.calendar, &VelmorCalendar::meetingsChanged, page, &VelmorTodayPage::refreshSoon);
    // What the runner's notice, the write-again control and the empty day read: hook events no longer
    // build the page, so they would show only when it shows again.
    QObject::connect(m_d.runner.files.get(), &VelmorRunnerFiles::filesPlaced, page,
                     &VelmorTodayPage::refreshSoon);
    // The pointer is taken when the page is made, so the page follows the object the bridge holds
    // at that time.
    QObject::connect(m_d.runner.ai.get(), &VelmorAI::changed, page, &VelmorTodayPage::refreshSoon);
    QObject::connect(&m_d.folder, &VelmorFolder::changed, page, &VelmorTodayPage::refreshSoon);
    return page;
}

// Builds on the same set as Today, with the one field pageDeps() leaves empty, the action panel,
// filled in from the caller. The set is a local copy, so the panel does not leak into other pages.
QWidget* ShellToday::taskPage(const std::string& id,
                              std::function<QWidget*(const std::string& path, QWidget*)> panel,
                              QWidget* parent) {
    VelmorTodayDeps s = pageDeps();
    s.actionPanel = std::move(panel);
    auto* page = new VelmorTaskPage(id, std::move(s), parent);
    // Unlike Today, this page follows the store's revision and not the record, the day's words or
    // Not now.
    for (auto changed : {&VelmorStore::summaryChanged, &VelmorStore::revisionChanged}) {
        QObject::connect(&m_d.store, changed, page, &VelmorTaskPage::refreshSoon);
    }
    QObject::connect(m_model.get(), &VelmorTodayModel::changed, page, &VelmorTaskPage::refreshSoon);
    // The sheet's toast and its shown page are followed too, which Today does not do. With no
    // updateSoon here, every change takes the refreshSoon way.
    QObject::connect(&m_d.sheet, &VelmorSheetModel::toastChanged, page, &VelmorTaskPage::refreshSoon);
    QObject::connect(&m_d.sheet, &VelmorSheetModel::shownChanged, page, &VelmorTaskPage::refreshSoon);
    return page;
}

}  // namespace velmor
