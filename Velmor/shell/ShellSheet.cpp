#include "Velmor/shell/ShellSheet.h"

#include <sys/stat.h>

#include <QClipboard>
#include <QFileInfo>
#include <QGuiApplication>
#include <QPointer>
#include <QUrl>

#include "Velmor/board/HostDesktop.h"
#include "Velmor/board/VelmorBoard.h"
#include "Velmor/core/AppLog.h"
#include "Velmor/core/Clock.h"
#include "Velmor/docs/VelmorActions.h"
#include "Velmor/docsview/VelmorDocActionPanel.h"
#include "Velmor/files/VelmorFilesModel.h"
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
#include "Velmor/runner/VelmorRunHandle.h"
#include "Velmor/runner/VelmorRunner.h"
#include "Velmor/runner/VelmorRunnerFiles.h"
#include "Velmor/sessions/SessionGo.h"
#include "Velmor/sessions/VelmorAgentList.h"
#include "Velmor/sessions/VelmorSessionForward.h"
#include "Velmor/sessionsview/VelmorSessionsPage.h"
#include "Velmor/sheet/SheetFileRead.h"
#include "Velmor/sheet/VelmorAfterMotion.h"
#include "Velmor/sheet/VelmorPageVisits.h"
#include "Velmor/sheet/VelmorSheet.h"
#include "Velmor/sheet/VelmorSheetKeys.h"
#include "Velmor/sheet/VelmorSheetModel.h"
#include "Velmor/sheetview/VelmorDecisionsPage.h"
#include "Velmor/sheetview/VelmorNeedsPage.h"
#include "Velmor/sheetview/VelmorSheetView.h"
#include "Velmor/shell/ShellLibrary.h"
#include "Velmor/shell/ShellServices.h"
#include "Velmor/summary/VelmorNotNow.h"
#include "Velmor/summary/VelmorStore.h"

namespace velmor {

struct ShellSheet::Parts {
    VelmorSheetShowing showing;
    VelmorPageVisits visits{showing};
    VelmorAfterMotion afterMotion;
    std::unique_ptr<VelmorSheetModel> model;
    std::unique_ptr<VelmorSheet> sheet;
    QPointer<VelmorSheetView> view;
    std::function<QWidget*(VelmorPage, QWidget*)> pages;
    std::unique_ptr<VelmorActions> actions;
    std::unique_ptr<VelmorFilesModel> files;
    std::unique_ptr<VelmorAgentList> agents;
    std::unique_ptr<VelmorSessionForward> forward;
    ShellSheet::SchedulePage schedulePage;
    std::function<void(VelmorActions&)> newIdea;
};

namespace {

void log(const std::string& line) {
    appendAppLog(line);
}

void reveal(const std::string& target, VelmorFolder& folder, VelmorPlaces& places, FileReveal& files) {
    const std::string path = NeedsGuard::expanded(target, NeedsGuard::realHome());
    const auto shown = NeedsGuard::revealTarget(
        path, folder.data(), [&places](const std::string& p) { return places.grantedByUser(p); });
    if (!shown) {
        log("Velmor needs: Show in the file manager refused, outside the folders Velmor sees (target " +
            loggedPath(target) + ")");
        return;
    }
    if (places.covered(*shown) && !QFileInfo::exists(QString::fromStdString(*shown))) {
        log("Velmor needs: Show in the file manager found nothing at " + loggedPath(*shown));
        files.openFolder(QFileInfo(QString::fromStdString(*shown)).path().toStdString());
        return;
    }
    log("Velmor needs: Show in the file manager " + loggedPath(*shown));
    files.reveal(*shown);
}

// Going to a session opens terminals through the installed runner; its notes go to the sheet's
// toast while the sheet shows, else to the island.
std::unique_ptr<VelmorSessionForward> makeForward(VelmorBoard& board, HostDesktop& desktop,
                                                  VelmorRunner& runner, VelmorSheetShowing& showing,
                                                  VelmorSheetModel& model,
                                                  std::function<std::optional<int>()> reported) {
    VelmorSessionForward::Deps d;
    d.board = &board;
    d.desktop = &desktop;
    d.run = [&runner](const VelmorSessionForward::Words& args, std::function<void(const std::string&)> onLine,
                      std::function<void(int)> onEnd) {
        return runner.run(
            args, std::nullopt, std::nullopt, false, [onLine](const std::string& line) { onLine(line); },
            [onEnd](const VelmorRunnerEnding& ending) { onEnd(ending.status); });
    };
    d.runnerVersion = [&runner, reported]() -> std::optional<int> {
        // What the runner said of itself, once asked; until then the installed copy's number.
        if (auto said = reported()) return said;
        return runner.files().installedVersion();
    };
    d.note = [&board, &showing, &model](const std::string& text) {
        if (showing.on()) {
            model.showToast(text);
        } else {
            board.showNote(text);
        }
    };
    return std::make_unique<VelmorSessionForward>(std::move(d));
}

// The runner's agent list over the board, asked of the installed runner.
std::unique_ptr<VelmorAgentList> makeAgentList(VelmorBoard& board, VelmorRunner& runner, Clock& clock,
                                               std::function<std::optional<int>()> reported) {
    VelmorAgentList::Deps d;
    d.board = &board;
    d.timers = &clock;
    d.run = [&runner](const VelmorAgentList::Words& args, std::function<void(const std::string&)> onLine,
                      std::function<void()> onEnd) -> std::optional<VelmorAgentList::Stop> {
        auto handle = std::make_shared<VelmorRunHandle>();
        const bool taken = runner.run(
            args, std::nullopt, std::nullopt, false, [onLine](const std::string& line) { onLine(line); },
            [onEnd](const VelmorRunnerEnding&) { onEnd(); }, handle);
        if (!taken) return std::nullopt;
        return VelmorAgentList::Stop([handle] { handle->stop(); });
    };
    d.runnerVersion = [&runner, reported]() -> std::optional<int> {
        // What the runner said of itself, once asked; until then the installed copy's number.
        if (auto said = reported()) return said;
        return runner.files().installedVersion();
    };
    return std::make_unique<VelmorAgentList>(std::move(d));
}

}  // namespace

ShellSheet::ShellSheet(Deps deps) : m_deps(std::move(deps)), m_parts(std::make_unique<Parts>()) {
    VelmorFolder* folder = &m_deps.folder;
    VelmorPlaces* places = &m_deps.places;
    VelmorSheetModel::Deps ms;
    ms.roots.dataRoot = [folder] { return folder->data(); };
    ms.roots.repoPath = [places](const std::string& name) { return places->repoURL(name); };
    ms.roots.repos = [places] { return places->scan().repos; };
    ms.roots.ungrantedPlace = [places](const std::optional<std::string>& repo) {
        return places->ungrantedPlace(repo);
    };
    ms.visits = &m_parts->visits;
    ms.copy = [](const std::string& text) {
        QGuiApplication::clipboard()->setText(QString::fromStdString(text));
    };
    ms.openFile = [files = &m_deps.files](const std::string& path, std::function<void()> refused) {
        files->open(QUrl::fromLocalFile(QString::fromStdString(path)), std::move(refused));
    };
    ms.log = log;
    ms.settingsVisited = m_deps.settingsVisited;
    m_parts->model = std::make_unique<VelmorSheetModel>(std::move(ms));
}

ShellSheet::~ShellSheet() = default;

VelmorSessionForward* ShellSheet::forward() const {
    return m_parts->forward.get();
}

void ShellSheet::refreshAgents() {
    Parts& p = *m_parts;
    if (!p.agents) {
        p.agents = makeAgentList(m_deps.board, m_deps.runner, m_deps.clock, m_deps.runnerVersion);
    }
    p.agents->refreshAgentList();
}

VelmorSheetModel& ShellSheet::model() const {
    return *m_parts->model;
}

VelmorPageVisits& ShellSheet::visits() const {
    return m_parts->visits;
}

VelmorAfterMotion& ShellSheet::afterMotion() const {
    return m_parts->afterMotion;
}

std::function<QWidget*(QWidget*)> ShellSheet::wire(IslandNeighbours& n, ShellServices& services) {
    Parts& p = *m_parts;
    Parts* parts = m_parts.get();
    VelmorFolder* folder = &m_deps.folder;
    VelmorPlaces* places = &m_deps.places;
    VelmorBoard* board = &m_deps.board;
    VelmorNotch* notch = &m_deps.notch;
    HookInstaller* installer = &m_deps.installer;
    VelmorSheetModel* m = p.model.get();
    // After an action the store reads its files at once (start() reads again once adopted).
    p.sheet = std::make_unique<VelmorSheet>(
        VelmorSheet::Deps{.model = m,
                          .storeReload = [&n] { IslandNeighbours::run(n.storeStart); },
                          .chatAppear = m_deps.chatAppear,
                          .log = log});
    p.sheet->setGrower([notch] { notch->openSheet(); });

    // Document actions: runner runs with the user's words; after each, the sheet reloads.
    VelmorActions::Deps ad;
    VelmorRunner* runner = &m_deps.runner;
    ad.run = [runner](const std::vector<std::string>& args, const std::string& input,
                      RunnerLineCallback onLine, RunnerDoneCallback onDone,
                      std::shared_ptr<VelmorRunHandle> handle) {
        return runner->run(args, input, std::nullopt, false, std::move(onLine), std::move(onDone),
                           std::move(handle));
    };
    ad.clock = &m_deps.clock;
    ad.talk = &m_deps.talk;
    p.actions = std::make_unique<VelmorActions>(std::move(ad));
    p.actions->afterRun = [parts] { parts->sheet->afterAction(); };
    n.actionsRunning = [parts] { return parts->actions->anyWorking(); };
    QObject::connect(p.actions.get(), &VelmorActions::runsChanged, &n, [&n] { emit n.moodSourcesChanged(); });

    QObject::connect(m, &VelmorSheetModel::shownChanged, &n, [&n] { emit n.sheetChanged(); });
    n.sheetOnBareChat = [m] {
        const auto now = m->current();
        return now && now->plainPage() == VelmorPage::Chat;
    };
    n.sheetCurrentPage = [m] {
        const auto now = m->current();
        return now ? pageRaw(now->page) : std::string();
    };
    n.showPage = [m](const std::string& raw) {
        if (const auto page = pageFromRaw(raw)) {
            m->show(*page);
        } else {
            log("Velmor sheet: no page " + escapedForLog(raw));
        }
    };
    n.showPages = [m] { m->showPages(); };
    n.growSheet = [parts] { parts->sheet->grow(); };
    n.sheetKeys = [m](int key, int modifiers) {
        return VelmorSheetKeys::handle(VelmorSheetKeys::Key{key, modifiers, 0}, *m,
                                       [] { IslandCollapse::post(); });
    };
    p.files = std::make_unique<VelmorFilesModel>([places] {
        VelmorFilesModel::Repos repos;
        for (const VelmorPlaces::Repo& r : places->scan().repos) repos.emplace_back(r.name, r.path);
        return repos;
    });
    p.forward = makeForward(m_deps.board, m_deps.desktop, m_deps.runner, p.showing, *m, m_deps.runnerVersion);
    p.visits.closeChatSelection = m_deps.closeChatSelection;
    const auto chatPage = m_deps.chatPage;
    VelmorStore* store = &m_deps.store;
    VelmorNotNow* notNow = &m_deps.notNow;
    p.pages = [&n, self = this, parts, board, installer, folder, places, store, notNow, chatPage,
               more = m_deps.morePages, readBack = m_deps.readBack,
               files = &m_deps.files](VelmorPage page, QWidget* parent) -> QWidget* {
        if (QWidget* built = more ? more(page, parent) : nullptr) return built;
        if (page == VelmorPage::Chat) return chatPage(parent);
        if (page == VelmorPage::Files) {
            auto* filesPage = new VelmorFilesPage(*parts->files, *parts->model, places, parent);
            const auto flat = [filesPage, store] {
                filesPage->setFlatFiles(store->forYou() ? store->forYou()->files
                                                        : std::vector<VelmorForYou::File>{});
            };
            flat();
            QObject::connect(store, &VelmorStore::forYouChanged, filesPage, flat);
            return filesPage;
        }
        if (page == VelmorPage::Folders)
            return new VelmorFoldersPage(*places, *folder, *parts->model, parent);
        if (page == VelmorPage::Sessions) {
            VelmorSessionsPage::Deps ss;
            ss.refreshAgents = [self] { self->refreshAgents(); };
            ss.board = board;
            ss.installer = installer;
            ss.visits = &parts->visits;
            // The page shows the words beside its button: the sheet's toast does not show there.
            ss.go = [parts](const BoardSession& session) { return parts->forward->goHere(session); };
            return new VelmorSessionsPage(std::move(ss), std::nullopt, parent);
        }
        if (page == VelmorPage::Scheduled && parts->schedulePage) {
            return parts->schedulePage(*parts->actions, *parts->model, parts->visits, parts->afterMotion,
                                       parent);
        }
        if (page == VelmorPage::Needs) {
            VelmorNeedsPage::Deps ns;
            ns.model = parts->model.get();
            ns.forYou = [store] { return store->forYou(); };
            ns.hidden = [notNow](const std::string& key, std::chrono::system_clock::time_point now) {
                return notNow->hidden(key, now);
            };
            ns.notNow = [notNow](const std::string& key, std::chrono::system_clock::time_point now) {
                notNow->hide(key, now);
            };
            ns.startSoon = [&n] { IslandNeighbours::run(n.storeStartSoon); };
            ns.grow = [parts] { parts->sheet->grow(); };
            ns.readBack = readBack;
            ns.reveal = [folder, places, files](const std::string& target) {
                reveal(target, *folder, *places, *files);
            };
            ns.dataFolder = [folder] { return folder->data(); };
            auto* needsPage = new VelmorNeedsPage(std::move(ns), parent);
            // The page follows the record and Not now, one turn later: a click on the page's own
            // button raises the change, and the redraw deletes that button.
            for (auto changed : {&VelmorStore::forYouChanged, &VelmorStore::notNowRevisionChanged}) {
                QObject::connect(store, changed, needsPage, &VelmorNeedsPage::refresh, Qt::QueuedConnection);
            }
            return needsPage;
        }
        if (page == VelmorPage::Decisions) {
            VelmorDecisionsPage::Deps ds;
            ds.forYou = [store] { return store->forYou(); };
            ds.listed = [places](const std::string& repo) { return places->repoURL(repo).has_value(); };
            ds.startSoon = [&n] { IslandNeighbours::run(n.storeStartSoon); };
            ds.open = [parts](const std::optional<std::string>& repo, const std::string& path) {
                parts->model->open(VelmorDocRef{repo, path}, std::nullopt, VelmorPage::Decisions);
                parts->sheet->grow();
            };
            auto* decisionsPage = new VelmorDecisionsPage(std::move(ds), parent);
            QObject::connect(store, &VelmorStore::forYouChanged, decisionsPage, &VelmorDecisionsPage::refresh,
                             Qt::QueuedConnection);
            return decisionsPage;
        }
        if (QWidget* library = ShellLibrary{
                .model = *parts->model,
                .store = *store,
                .startSoon = [&n] { IslandNeighbours::run(n.storeStartSoon); },
                .grow = [parts] { parts->sheet->grow(); },
                .newIdea =
                    [parts] {
                        if (parts->newIdea) parts->newIdea(*parts->actions);
                    }}.page(page, parent)) {
            return library;
        }
        return nullptr;
    };
    services.sheetShow = n.showPage;
    services.sheetGrow = n.growSheet;

    QObject::connect(notch, &VelmorNotch::sheetOpenChanged, m, [parts](bool open) {
        if (parts->view) parts->view->setActive(open);
    });

    auto schedulerFailed = m_deps.schedulerFailed;
    auto backToSetup = m_deps.backToSetup;
    auto taskPage = m_deps.taskPage;
    return [&n, parts, board, places, folder, schedulerFailed, backToSetup, store, taskPage,
            chatAppear = m_deps.chatAppear](QWidget* parent) -> QWidget* {
        VelmorSheetView::Deps vs;
        vs.model = parts->model.get();
        vs.visits = &parts->visits;
        vs.afterMotion = &parts->afterMotion;
        vs.marks.boardNeeds = [board] { return board->needsCount(); };
        vs.marks.boardWorking = [board] { return board->working(); };
        vs.marks.storeNeeds = [&n] { return n.storeNeeds(); };
        vs.marks.ringDecision = n.storeHasRingDecision;
        vs.marks.ringDays = n.ringDaysToRevisit;
        vs.marks.todayRunning = n.todayRunning;
        vs.marks.schedulerRunning = n.schedulerRunning;
        vs.marks.schedulerFailed = schedulerFailed;
        vs.pageFactory = parts->pages;
        vs.collapse = [] { IslandCollapse::post(); };
        vs.allowPlace = [places](const VelmorPlaces::Place& place) { places->allow(place); };
        vs.storeStartSoon = n.storeStartSoon;
        vs.afterAction = [parts] { parts->sheet->afterAction(); };
        vs.chatAppear = chatAppear;
        vs.chatFocus = [&n] { IslandNeighbours::run(n.chatFocusRequest); };
        vs.docPanel = [parts](const VelmorDocRef& ref, QWidget* parent) -> QWidget* {
            const std::optional<std::string> root = parts->model->dataRoot();
            VelmorDocActionPanel::Source source;
            if (root) {
                // The sheet's own reader: regular files inside the folder, no link leading out.
                source.read = [r = *root](const std::string& path) -> std::optional<std::string> {
                    SheetFileRead::Read read = SheetFileRead::document(r, path);
                    if (read.refusal != SheetFileRead::Refusal::None) return std::nullopt;
                    return std::move(read.text);
                };
                source.stamp = [r = *root](const std::string& path) -> std::optional<std::string> {
                    struct stat st {};
                    if (::stat((r + "/" + path).c_str(), &st) != 0) return std::nullopt;
                    return std::to_string(st.st_mtim.tv_sec) + "." + std::to_string(st.st_mtim.tv_nsec) +
                           ":" + std::to_string(st.st_size);
                };
            }
            return new VelmorDocActionPanel(ref.path, *parts->actions, std::move(source), parent);
        };
        if (taskPage) {
            vs.taskPage = [taskPage, panel = vs.docPanel](const std::string& id, QWidget* parent) {
                return taskPage(
                    id,
                    [panel](const std::string& path, QWidget* p) {
                        return panel(VelmorDocRef{std::nullopt, path}, p);
                    },
                    parent);
            };
        }
        vs.isDemo = [folder] { return folder->isDemo(); };
        vs.decisions = [store] {
            return store->forYou() ? store->forYou()->decisions : std::vector<VelmorForYou::Decision>{};
        };
        vs.backToSetup = backToSetup;
        auto* view = new VelmorSheetView(std::move(vs), parent);
        QObject::connect(folder, &VelmorFolder::changed, view, &VelmorSheetView::refreshDemoBar);
        // The marks' models: the store, Today and the scheduler through the neighbours, and the board.
        QObject::connect(&n, &IslandNeighbours::moodSourcesChanged, view, &VelmorSheetView::marksChanged);
        QObject::connect(&n, &IslandNeighbours::restingChanged, view, &VelmorSheetView::marksChanged);
        for (auto changed : {&VelmorBoard::sessionsChanged, &VelmorBoard::approvalChanged,
                             &VelmorBoard::questionChanged, &VelmorBoard::cardsChanged})
            QObject::connect(board, changed, view, &VelmorSheetView::marksChanged);
        parts->view = view;
        return view;
    };
}

void ShellSheet::afterAction() {
    if (m_parts->sheet) m_parts->sheet->afterAction();
}

void ShellSheet::setSchedulePage(SchedulePage build) {
    m_parts->schedulePage = std::move(build);
}

void ShellSheet::setNewIdea(std::function<void(VelmorActions&)> newIdea) {
    m_parts->newIdea = std::move(newIdea);
}

void ShellSheet::followPrewarm(IslandPrewarm& prewarm) {
    auto apply = [parts = m_parts.get()](int stage) {
        if (parts->view) parts->view->prewarm(stage);
    };
    QObject::connect(&prewarm, &IslandPrewarm::stageChanged, &prewarm, apply);
    apply(prewarm.stage());
}

}  // namespace velmor
