/*
 * Builds the page sheet's working objects in one constructor and joins them with callbacks, so
 * that the model, the sheet, the actions and the session forward reach the folder, the places, the
 * runner and the island only through what they were handed. A page request goes from show() to the
 * model, while growing and the reload after an action go through the sheet. Session notes and
 * document actions come back the same way, to the model's toast or the sheet's reload. The order
 * of making matters, because later objects hold plain pointers or references to earlier ones. The
 * agent list alone is left until it is first asked for.
 */
#include "Velmor/shell/ShellSheet.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QUrl>

#include "Velmor/board/HostDesktop.h"
#include "Velmor/board/VelmorBoard.h"
#include "Velmor/core/AppLog.h"
#include "Velmor/core/Clock.h"
#include "Velmor/docs/VelmorActions.h"
#include "Velmor/files/VelmorFilesModel.h"
#include "Velmor/folder/VelmorFolder.h"
#include "Velmor/folder/VelmorPlaces.h"
#include "Velmor/island/IslandCollapse.h"
#include "Velmor/island/VelmorNotch.h"
#include "Velmor/runner/DesktopOpen.h"
#include "Velmor/runner/VelmorRunHandle.h"
#include "Velmor/runner/VelmorRunner.h"
#include "Velmor/runner/VelmorRunnerFiles.h"
#include "Velmor/sessions/VelmorAgentList.h"
#include "Velmor/sessions/VelmorSessionForward.h"
#include "Velmor/setup/VelmorSettingsVisit.h"
#include "Velmor/sheet/VelmorAfterMotion.h"
#include "Velmor/sheet/VelmorPage.h"
#include "Velmor/sheet/VelmorPageVisits.h"
#include "Velmor/sheet/VelmorSheet.h"
#include "Velmor/sheet/VelmorSheetKeys.h"
#include "Velmor/sheet/VelmorSheetModel.h"
#include "Velmor/sheet/VelmorSheetShowing.h"
#include "Velmor/summary/VelmorStore.h"

namespace velmor {

namespace {

// What the runner said of itself, once asked; until then the installed copy's number.
std::function<std::optional<int>()> versionOf(VelmorRunner& runner,
                                              std::function<std::optional<int>()> reported) {
    // The answer is worked out afresh at each call, so a version reported after this was made
    // still counts. With 7 installed and nothing reported it gives 7; once 8 is reported it gives
    // 8. The reported function is called without a check, so it must be set.
    return [&runner, reported = std::move(reported)]() -> std::optional<int> {
        if (auto said = reported()) return said;
        return runner.files().installedVersion();
    };
}

// Going to a session opens terminals through the installed runner; its notes go to the sheet's
// toast while the sheet shows, else to the island.
std::unique_ptr<VelmorSessionForward> makeForward(VelmorBoard& board, HostDesktop& desktop,
                                                  VelmorRunner& runner, VelmorSheetShowing& showing,
                                                  VelmorSheetModel& model,
                                                  std::function<std::optional<int>()> reported) {
    return std::make_unique<VelmorSessionForward>(VelmorSessionForward::Deps{
        .board = &board,
        .desktop = &desktop,
        .run =
            [&runner](const VelmorSessionForward::Words& args, std::function<void(const std::string&)> onLine,
                      std::function<void(int)> onEnd) {
                // The two nullopts mean this run carries no input text, unlike a document action.
                // Only the status of the ending is passed on.
                return runner.run(
                    args, std::nullopt, std::nullopt, false,
                    [onLine](const std::string& line) { onLine(line); },
                    [onEnd](const VelmorRunnerEnding& ending) { onEnd(ending.status); });
            },
        .runnerVersion = versionOf(runner, std::move(reported)),
        .note =
            [&board, &showing, &model](const std::string& text) {
                // Asked when the note arrives, not when the forward is made, since the sheet may
                // have opened or closed during the run.
                if (showing.on()) {
                    model.showToast(text);
                } else {
                    board.showNote(text);
                }
            },
        .log = appLogLine,
    });
}

// The runner's agent list over the board, asked of the installed runner.
std::unique_ptr<VelmorAgentList> makeAgentList(VelmorBoard& board, VelmorRunner& runner, Clock& clock,
                                               std::function<std::optional<int>()> reported) {
    return std::make_unique<VelmorAgentList>(VelmorAgentList::Deps{
        .board = &board,
        .run = [&runner](const VelmorAgentList::Words& args, std::function<void(const std::string&)> onLine,
                         std::function<void()> onEnd) -> std::optional<VelmorAgentList::Stop> {
            // Shared between the run and the Stop returned below, so the handle stays alive for as
            // long as either holds it.
            auto handle = std::make_shared<VelmorRunHandle>();
            const bool taken = runner.run(
                args, std::nullopt, std::nullopt, false, [onLine](const std::string& line) { onLine(line); },
                [onEnd](const VelmorRunnerEnding&) { onEnd(); }, handle);
            // A run that was not taken gives the list no Stop, which tells it apart from one that
            // started.
            if (!taken) return std::nullopt;
            return VelmorAgentList::Stop([handle] { handle->stop(); });
        },
        .runnerVersion = versionOf(runner, std::move(reported)),
        .timers = &clock,
    });
}

}  // namespace

ShellSheet::ShellSheet(Deps deps)
    : m_deps(std::move(deps)),
      m_showing(std::make_unique<VelmorSheetShowing>()),
      m_visits(std::make_unique<VelmorPageVisits>(*m_showing)),
      m_afterMotion(std::make_unique<VelmorAfterMotion>()) {
    // The callbacks capture these pointers by value. They point at the shell's own objects, not at
    // members of this one, so those objects must outlive the model.
    VelmorFolder* folder = &m_deps.folder;
    VelmorPlaces* places = &m_deps.places;
    m_model = std::make_unique<VelmorSheetModel>(VelmorSheetModel::Deps{
        .roots = {.dataRoot = [folder] { return folder->data(); },
                  .repoPath = [places](const std::string& name) { return places->repoURL(name); },
                  .repos = [places] { return places->scan().repos; },
                  .ungrantedPlace =
                      [places](const std::optional<std::string>& repo) {
                          return places->ungrantedPlace(repo);
                      }},
        .visits = m_visits.get(),
        .copy =
            [](const std::string& text) {
                QGuiApplication::clipboard()->setText(QString::fromStdString(text));
            },
        .openFile =
            [files = &m_deps.files](const std::string& path, std::function<void()> refused) {
                // Here files is the desktop opener from the deps, not the m_files list made
                // further down.
                files->open(QUrl::fromLocalFile(QString::fromStdString(path)), std::move(refused));
            },
        // The model's own Markdown reading.
        .parser = {},
        .log = appLogLine,
        .settingsVisited = [visit = &m_deps.settingsVisit] { visit->rise(); },
    });
    VelmorSheetModel* m = m_model.get();

    // After an action the store reads its files at once (start() reads again once adopted).
    m_sheet = std::make_unique<VelmorSheet>(
        VelmorSheet::Deps{.model = m,
                          .storeReload = [store = &m_deps.store] { store->start(); },
                          .chatAppear = m_deps.chatAppear,
                          .log = appLogLine});
    // Growth is handed in as a callback, so the sheet needs no knowledge of the island.
    m_sheet->setGrower([notch = &m_deps.notch] { notch->openSheet(); });

    // Document actions: runner runs with the user's words; after each, the sheet reloads.
    VelmorRunner* runner = &m_deps.runner;
    m_actions = std::make_unique<VelmorActions>(VelmorActions::Deps{
        .run =
            [runner](const std::vector<std::string>& args, const std::string& input,
                     RunnerLineCallback onLine, RunnerDoneCallback onDone,
                     std::shared_ptr<VelmorRunHandle> handle) {
                return runner->run(args, input, std::nullopt, false, std::move(onLine), std::move(onDone),
                                   std::move(handle));
            },
        .clock = &m_deps.clock,
        .log = appLogLine,
        .talk = &m_deps.talk,
    });
    VelmorSheet* sheet = m_sheet.get();
    // The plain pointer holds because m_sheet is declared before m_actions and so is destroyed
    // after it. Keep that order in the header.
    m_actions->afterRun = [sheet] { sheet->afterAction(); };

    // The places are scanned each time the model calls this, so a repo added later appears without
    // remaking the model.
    m_files = std::make_unique<VelmorFilesModel>([places] {
        VelmorFilesModel::Repos repos;
        for (const VelmorPlaces::Repo& r : places->scan().repos) repos.emplace_back(r.name, r.path);
        return repos;
    });
    // The forward keeps references to the showing and the model for its notes; both are declared
    // earlier and outlive it. The version function is copied, as refreshAgents() needs it again.
    m_forward =
        makeForward(m_deps.board, m_deps.desktop, m_deps.runner, *m_showing, *m, m_deps.runnerVersion);
    m_visits->closeChatSelection = m_deps.closeChatSelection;
}

// Defined here because the header only forward-declares the owned types, and unique_ptr needs them
// complete to delete them.
ShellSheet::~ShellSheet() = default;

void ShellSheet::show(const std::string& raw) {
    // An unknown name leaves the page in front as it was.
    if (const auto page = pageFromRaw(raw)) {
        m_model->show(*page);
    } else {
        appLogLine("Velmor sheet: no page " + escapedForLog(raw));
    }
}

bool ShellSheet::onBareChat() const {
    const auto now = m_model->current();
    // False as well when no page is in front.
    return now && now->plainPage() == VelmorPage::Chat;
}

std::string ShellSheet::currentPage() const {
    const auto now = m_model->current();
    // Reads the page itself rather than plainPage(), so the two answers can differ: onBareChat()
    // may be false while this still names the chat.
    return now ? pageRaw(now->page) : std::string();
}

bool ShellSheet::keys(int key, int modifiers) const {
    // Collapsing is posted through IslandCollapse rather than called on the notch.
    return VelmorSheetKeys::handle(VelmorSheetKeys::Key{key, modifiers, 0}, *m_model,
                                   [] { IslandCollapse::post(); });
}

void ShellSheet::grow() {
    m_sheet->grow();
}

void ShellSheet::afterAction() {
    m_sheet->afterAction();
}

void ShellSheet::refreshAgents() {
    // Made at the first request and kept, so later requests go to the same list.
    if (!m_agents) m_agents = makeAgentList(m_deps.board, m_deps.runner, m_deps.clock, m_deps.runnerVersion);
    m_agents->refreshAgentList();
}

}  // namespace velmor
