/*
 * Builds the page sheet and the pages it shows, and ties each to the models it reads. view() makes
 * the sheet and hands it page() and docPanel() as callbacks, so the sheet asks for a page when it
 * wants one. The callbacks hold pointers and references to the dependencies, not copies, so those
 * must outlive the widgets made here. m_view is the shared state: view() sets it, and the notch's
 * open signal and the prewarm stages reach the sheet through it, doing nothing while it is null.
 */
#include "Velmor/shell/ShellSheetView.h"

#include <sys/stat.h>

#include <QFileInfo>

#include "Velmor/board/VelmorBoard.h"
#include "Velmor/core/AppLog.h"
#include "Velmor/docs/VelmorActions.h"
#include "Velmor/docsview/VelmorDocActionPanel.h"
#include "Velmor/filesview/VelmorFilesPage.h"
#include "Velmor/filesview/VelmorFoldersPage.h"
#include "Velmor/folder/VelmorFolder.h"
#include "Velmor/folder/VelmorPlaces.h"
#include "Velmor/hookinstall/HookInstaller.h"
#include "Velmor/island/IslandCollapse.h"
#include "Velmor/island/IslandNeighbours.h"
#include "Velmor/island/IslandPrewarm.h"
#include "Velmor/island/VelmorNotch.h"
#include "Velmor/needs/NeedsGuard.h"
#include "Velmor/runner/DesktopOpen.h"
#include "Velmor/schedule/VelmorScheduler.h"
#include "Velmor/sessions/SessionGo.h"
#include "Velmor/sessions/VelmorSessionForward.h"
#include "Velmor/sessionsview/VelmorSessionsPage.h"
#include "Velmor/sheet/SheetFileRead.h"
#include "Velmor/sheet/VelmorAfterMotion.h"
#include "Velmor/sheet/VelmorPageVisits.h"
#include "Velmor/sheet/VelmorSheetModel.h"
#include "Velmor/sheetview/VelmorDecisionsPage.h"
#include "Velmor/sheetview/VelmorNeedsPage.h"
#include "Velmor/sheetview/VelmorSheetView.h"
#include "Velmor/shell/ShellCapture.h"
#include "Velmor/shell/ShellLibrary.h"
#include "Velmor/shell/ShellSetup.h"
#include "Velmor/shell/ShellSheet.h"
#include "Velmor/shell/ShellToday.h"
#include "Velmor/summary/VelmorNotNow.h"
#include "Velmor/summary/VelmorStore.h"
#include "Velmor/summary/VelmorTodayModel.h"

namespace velmor {

namespace {

// Ends in one of three ways: a refusal that is only logged, the parent folder opened because the
// file is gone, or the file itself shown. The target is expanded against the real home first, so
// the guard and the file manager work on the same full path.
void reveal(const std::string& target, VelmorFolder& folder, VelmorPlaces& places, FileReveal& files) {
    const std::string path = NeedsGuard::expanded(target, NeedsGuard::realHome());
    // The guard decides from the data folder and the places the user granted. An empty answer ends
    // the call before the disk or the file manager is touched.
    const auto shown = NeedsGuard::revealTarget(
        path, folder.data(), [&places](const std::string& p) { return places.grantedByUser(p); });
    if (!shown) {
        appLogLine(
            "Velmor needs: Show in the file manager refused, outside the folders Velmor sees (target " +
            loggedPath(target) + ")");
        return;
    }
    // The disk is checked only for a path the places cover; one they do not cover goes straight to
    // reveal() below, there or not. QFileInfo::exists follows links, so a link whose target is
    // gone also counts as missing.
    if (places.covered(*shown) && !QFileInfo::exists(QString::fromStdString(*shown))) {
        appLogLine("Velmor needs: Show in the file manager found nothing at " + loggedPath(*shown));
        // path() cuts the last component off the text: a missing /home/u/notes/a.md opens
        // /home/u/notes. Whether that folder exists is not checked here.
        files.openFolder(QFileInfo(QString::fromStdString(*shown)).path().toStdString());
        return;
    }
    appLogLine("Velmor needs: Show in the file manager " + loggedPath(*shown));
    files.reveal(*shown);
}

}  // namespace

// This class is no QObject, so m_life stands in as the connection's context. It is the last member
// and is destroyed first, which cuts the connection before m_view and m_deps go.
ShellSheetView::ShellSheetView(Deps deps) : m_deps(std::move(deps)) {
    QObject::connect(&m_deps.notch, &VelmorNotch::sheetOpenChanged, &m_life, [this](bool open) {
        if (m_view) m_view->setActive(open);
    });
}

// The order of the tests matters: Today first, then whatever the setup part claims, then the pages
// made here, and the library for all that is left. A new page needs its branch above the final
// return, or the library is asked for it.
QWidget* ShellSheetView::page(VelmorPage page, QWidget* parent) {
    ShellSheet& sheet = m_deps.sheet;
    VelmorStore* store = &m_deps.store;
    VelmorFolder* folder = &m_deps.folder;
    VelmorPlaces* places = &m_deps.places;
    if (page == VelmorPage::Today) return m_deps.todayPages.todayPage(parent);
    // Null means the page is not one of the setup part's, and the search goes on. A page it does
    // build wins over every branch below.
    if (QWidget* built = m_deps.setup.page(page, parent)) return built;
    if (page == VelmorPage::Chat) return m_deps.chatPage(parent);
    if (page == VelmorPage::Files) {
        auto* filesPage = new VelmorFilesPage(sheet.files(), sheet.model(), places, parent);
        // Sets the whole list each time. While the store has no record it sets an empty one, so
        // files of an earlier record do not stay on the page.
        const auto flat = [filesPage, store] {
            filesPage->setFlatFiles(store->forYou() ? store->forYou()->files
                                                    : std::vector<VelmorForYou::File>{});
        };
        // The signal tells only of later changes, so the first fill is made by hand. The page is
        // the connection's context, which keeps the lambda's raw pointer from being used after the
        // page is deleted.
        flat();
        QObject::connect(store, &VelmorStore::forYouChanged, filesPage, flat);
        return filesPage;
    }
    if (page == VelmorPage::Folders) return new VelmorFoldersPage(*places, *folder, sheet.model(), parent);
    if (page == VelmorPage::Sessions) {
        return new VelmorSessionsPage(
            {.board = &m_deps.board,
             .installer = &m_deps.installer,
             .visits = &sheet.visits(),
             // The page shows the words beside its button: the sheet's toast does not show there.
             .go = [&sheet](const BoardSession& session) { return sheet.forward().goHere(session); },
             .refreshAgents = [&sheet] { sheet.refreshAgents(); }},
            std::nullopt, parent);
    }
    if (page == VelmorPage::Scheduled) return m_deps.schedulePage(parent);
    if (page == VelmorPage::Needs) {
        VelmorNotNow* notNow = &m_deps.notNow;
        // The callbacks read the store and the folder when they are called, so the page sees the
        // current record and not the one it was built with. The time for Not now comes from the
        // page, which keeps hiding and asking on one clock.
        auto* needsPage = new VelmorNeedsPage(
            {.model = &sheet.model(),
             .forYou = [store] { return store->forYou(); },
             .hidden = [notNow](
                           const std::string& key,
                           std::chrono::system_clock::time_point now) { return notNow->hidden(key, now); },
             .notNow = [notNow](const std::string& key,
                                std::chrono::system_clock::time_point now) { notNow->hide(key, now); },
             .startSoon = [store] { store->startSoon(); },
             .grow = [&sheet] { sheet.grow(); },
             .readBack = m_deps.readBack,
             .reveal = [folder, places, files = &m_deps.files](
                           const std::string& target) { reveal(target, *folder, *places, *files); },
             // The real home, and the system clock.
             .home = std::nullopt,
             .dataFolder = [folder] { return folder->data(); },
             .clock = {}},
            parent);
        // The page follows the record and Not now, one turn later: a click on the page's own
        // button raises the change, and the redraw deletes that button.
        for (auto changed : {&VelmorStore::forYouChanged, &VelmorStore::notNowRevisionChanged}) {
            // The calls are not merged: two changes in one turn queue two refreshes. Those still
            // waiting when the page is deleted are dropped by Qt with it.
            QObject::connect(store, changed, needsPage, &VelmorNeedsPage::refresh, Qt::QueuedConnection);
        }
        return needsPage;
    }
    if (page == VelmorPage::Decisions) {
        // As on the Needs page, the record is read through a callback at each use. A repo counts
        // as listed when the places can give a URL for it.
        auto* decisionsPage = new VelmorDecisionsPage(
            {.forYou = [store] { return store->forYou(); },
             .listed = [places](const std::string& repo) { return places->repoURL(repo).has_value(); },
             .startSoon = [store] { store->startSoon(); },
             .open =
                 [&sheet](const std::optional<std::string>& repo, const std::string& path) {
                     sheet.model().open(VelmorDocRef{repo, path}, std::nullopt, VelmorPage::Decisions);
                     sheet.grow();
                 },
             // The system clock.
             .clock = {}},
            parent);
        // Queued, so a change raised while the page is still handling a click redraws it only
        // after that handler has returned.
        QObject::connect(store, &VelmorStore::forYouChanged, decisionsPage, &VelmorDecisionsPage::refresh,
                         Qt::QueuedConnection);
        return decisionsPage;
    }
    // The library is a temporary that is gone when this statement ends. What its page keeps must
    // be copies of these callbacks or references to the model and the store, never to the library
    // object.
    return ShellLibrary{.model = sheet.model(),
                        .store = *store,
                        .startSoon = [store] { store->startSoon(); },
                        .grow = [&sheet] { sheet.grow(); },
                        .newIdea = [&sheet, capture = &m_deps.capture] { capture->newIdea(sheet.actions()); }}
        .page(page, parent);
}

// The data folder is read once, when the panel is made, and copied into both callbacks, so a panel
// already open stays with the folder it started on. With no data folder, source is passed on just
// as it was created.
QWidget* ShellSheetView::docPanel(const std::string& path, QWidget* parent) {
    ShellSheet& sheet = m_deps.sheet;
    const std::optional<std::string> root = sheet.model().dataRoot();
    VelmorDocActionPanel::Source source;
    if (root) {
        // The sheet's own reader: regular files inside the folder, no link leading out.
        source.read = [r = *root](const std::string& path) -> std::optional<std::string> {
            // Every kind of refusal becomes the same empty result, so the panel cannot tell a
            // missing file from a refused one.
            SheetFileRead::Read read = SheetFileRead::document(r, path);
            if (read.refusal != SheetFileRead::Refusal::None) return std::nullopt;
            return std::move(read.text);
        };
        // A mark for telling whether the file changed, made of its modification time and size:
        // 1700000000 s, 5 ns and 42 bytes give "1700000000.5:42". The nanoseconds are not padded,
        // so compare marks for equality only, never for order.
        source.stamp = [r = *root](const std::string& path) -> std::optional<std::string> {
            struct stat st {};
            if (::stat((r + "/" + path).c_str(), &st) != 0) return std::nullopt;
            return std::to_string(st.st_mtim.tv_sec) + "." + std::to_string(st.st_mtim.tv_nsec) + ":" +
                   std::to_string(st.st_size);
        };
    }
    return new VelmorDocActionPanel(path, sheet.actions(), std::move(source), parent);
}

// Meant to be called once per panel. A second call points m_view at the newer sheet, and the older
// one then gets no more open changes or prewarm stages.
QWidget* ShellSheetView::view(QWidget* parent) {
    ShellSheet& sheet = m_deps.sheet;
    IslandNeighbours& n = m_deps.neighbours;
    VelmorBoard* board = &m_deps.board;
    VelmorStore* store = &m_deps.store;
    VelmorFolder* folder = &m_deps.folder;
    VelmorPlaces* places = &m_deps.places;
    VelmorScheduler* scheduler = &m_deps.scheduler;
    auto* view = new VelmorSheetView(
        {.model = &sheet.model(),
         .visits = &sheet.visits(),
         .afterMotion = &sheet.afterMotion(),
         .marks = {.storeNeeds = [store] { return store->needsCount(); },
                   .ringDecision = [store] { return store->ringDecision().has_value(); },
                   .ringDays =
                       [store] {
                           // Read once into a local, so the test and the use see the same
                           // decision. A ring with 3 days gives 3; no ring and a ring without a
                           // day count both give 0, and ringDecision above tells those two apart.
                           const auto ring = store->ringDecision();
                           return ring ? static_cast<int>(ring->daysToRevisit.value_or(0)) : 0;
                       },
                   .todayRunning = [today = &m_deps.today] { return today->running().has_value(); },
                   .boardNeeds = [board] { return board->needsCount(); },
                   .boardWorking = [board] { return board->working(); },
                   .schedulerRunning = [scheduler] { return scheduler->running().has_value(); },
                   .schedulerFailed =
                       [scheduler] {
                           // The scheduler takes seconds since the epoch with a fraction:
                           // 1700000000500 ms becomes 1700000000.5. The time is taken anew at each
                           // call, so the answer can change with no signal from the scheduler.
                           const double now = std::chrono::duration<double>(
                                                  std::chrono::system_clock::now().time_since_epoch())
                                                  .count();
                           return !scheduler->recentFailures(now).empty();
                       }},
         .pageFactory = [this](VelmorPage page, QWidget* parent) { return this->page(page, parent); },
         .taskPage =
             [this](const std::string& id, QWidget* parent) {
                 // The task page gets its document panels from docPanel() here, so they read files
                 // by the same rules as the sheet's own.
                 return m_deps.todayPages.taskPage(
                     id, [this](const std::string& path, QWidget* p) { return docPanel(path, p); }, parent);
             },
         .collapse = [] { IslandCollapse::post(); },
         .allowPlace = [places](const VelmorPlaces::Place& place) { places->allow(place); },
         .storeStartSoon = [store] { store->startSoon(); },
         .afterAction = [&sheet] { sheet.afterAction(); },
         .chatAppear = m_deps.chatAppear,
         .chatFocus = m_deps.chatFocus,
         .docPanel = [this](const VelmorDocRef& ref, QWidget* parent) { return docPanel(ref.path, parent); },
         .decisions =
             [store] {
                 // An empty list stands for no record yet as well as for a record without
                 // decisions.
                 return store->forYou() ? store->forYou()->decisions : std::vector<VelmorForYou::Decision>{};
             },
         .isDemo = [folder] { return folder->isDemo(); },
         .backToSetup = m_deps.backToSetup},
        parent);
    QObject::connect(folder, &VelmorFolder::changed, view, &VelmorSheetView::refreshDemoBar);
    // The marks' models: the store, Today and the scheduler through the neighbours, and the board.
    QObject::connect(&n, &IslandNeighbours::moodSourcesChanged, view, &VelmorSheetView::marksChanged);
    QObject::connect(&n, &IslandNeighbours::restingChanged, view, &VelmorSheetView::marksChanged);
    // One loop variable can take these signals only because they share one type; a signal with
    // other arguments needs its own connect. The slot gets no values: the mark callbacks above
    // read the board afresh.
    for (auto changed : {&VelmorBoard::sessionsChanged, &VelmorBoard::approvalChanged,
                         &VelmorBoard::questionChanged, &VelmorBoard::cardsChanged})
        QObject::connect(board, changed, view, &VelmorSheetView::marksChanged);
    m_view = view;
    return view;
}

// The connection hangs on the prewarm object, not on m_life, while the lambda holds this: this
// object must outlive the prewarm. A stage that comes while there is no view passes without
// effect.
void ShellSheetView::followPrewarm(IslandPrewarm& prewarm) {
    auto apply = [this](int stage) {
        if (m_view) m_view->prewarm(stage);
    };
    QObject::connect(&prewarm, &IslandPrewarm::stageChanged, &prewarm, apply);
    // The signal reports only later stages, so the one already reached is applied by hand.
    apply(prewarm.stage());
}

}  // namespace velmor
