/*
 * Joins the setup steps, the settings page and the list of setup problems to the chat, the folder,
 * the config and the runner. The constructor makes the models that stay: the system check, the
 * steps, the orders and the skills. page() builds a view over them and connects the models'
 * signals to it, so an answer that comes late still redraws it. Problems go out as a fresh set of
 * facts, and the fix picked on a line comes back to fixProblem(). The closures hold plain pointers
 * and references, so what Deps refers to must outlive this object and its pages.
 */
#include "Velmor/shell/ShellSetup.h"

#include <QMessageBox>
#include <QPointer>
#include <QSettings>
#include <QUrl>
#include <nlohmann/json.hpp>

#include "Velmor/chat/VelmorChatModel.h"
#include "Velmor/chatview/VelmorChatPage.h"
#include "Velmor/core/AppLog.h"
#include "Velmor/core/SettingsKeys.h"
#include "Velmor/core/VelmorRemoved.h"
#include "Velmor/core/VelmorResources.h"
#include "Velmor/filesview/VelmorFolderList.h"
#include "Velmor/folder/VelmorConfig.h"
#include "Velmor/folder/VelmorDemo.h"
#include "Velmor/folder/VelmorFolder.h"
#include "Velmor/folder/VelmorPlaces.h"
#include "Velmor/link/VelmorHelperLink.h"
#include "Velmor/reminders/VelmorCalendar.h"
#include "Velmor/runner/DesktopOpen.h"
#include "Velmor/runner/RunnerBridge.h"
#include "Velmor/runner/VelmorAI.h"
#include "Velmor/runner/VelmorJSONFile.h"
#include "Velmor/runner/VelmorKeyStore.h"
#include "Velmor/runner/VelmorModels.h"
#include "Velmor/runner/VelmorRunner.h"
#include "Velmor/runner/VelmorRunnerFiles.h"
#include "Velmor/runner/VelmorVerbs.h"
#include "Velmor/runnerview/VelmorModelsView.h"
#include "Velmor/runnerview/VelmorYourAI.h"
#include "Velmor/setup/SetupSystemCheck.h"
#include "Velmor/setup/VelmorManualModel.h"
#include "Velmor/setup/VelmorOrdersModel.h"
#include "Velmor/setup/VelmorSettingsVisit.h"
#include "Velmor/setup/VelmorSetup.h"
#include "Velmor/setup/VelmorSkillsModel.h"
#include "Velmor/setupview/VelmorBudgetSection.h"
#include "Velmor/setupview/VelmorHistorySection.h"
#include "Velmor/setupview/VelmorProblemLines.h"
#include "Velmor/setupview/VelmorSettingsPage.h"
#include "Velmor/setupview/VelmorSetupPage.h"
#include "Velmor/summary/VelmorStore.h"
#include "Velmor/summary/VelmorTodayModel.h"
#include "Velmor/ui/VelmorPanels.h"
#include "platform/places/Places.h"

namespace velmor {

namespace {

// The one confirmation every "Install the Helper…" gives before a plain copy into the helper folder.
bool installConfirmed() {
    // Enter accepts, since Yes is the default button. Cancel, Escape and closing the window all
    // count as no. The call waits for the answer while events go on being handled, so other parts
    // may change in the meantime.
    return QMessageBox::question(nullptr, "Install the helper", VelmorSetupPage::kInstallQuestion,
                                 QMessageBox::Yes | QMessageBox::Cancel,
                                 QMessageBox::Yes) == QMessageBox::Yes;
}

}  // namespace

// The order matters at two places: the step model takes its functions in one move, so they are all
// set before it is made, and the orders and skills models come last with one shared set of verbs.
ShellSetup::ShellSetup(Deps deps) : m_deps(std::move(deps)) {
    RunnerBridge& bridge = m_deps.runner;
    // The keyring is asked only on a route that keeps a key there: its answer raises that line.
    m_systemCheck = std::make_unique<SetupSystemCheck>(
        SetupSystemCheck::real(),
        SetupSystemCheck::keyringOf(bridge.keys.get(), [&bridge]() -> std::optional<std::string> {
            // Without an AI object there is no route to ask about, so no provider is named.
            return bridge.ai ? routeProvider(bridge.ai->route()) : std::nullopt;
        }));
    VelmorFolder* folder = &m_deps.folder;
    VelmorConfig* config = &m_deps.config;
    VelmorPlaces* places = &m_deps.projectPlaces;
    VelmorChatModel* chat = &m_deps.chat;
    const Places* dirs = &m_deps.places;

    // The step model reaches the rest of the application through these functions. They look at the
    // time of the call, so a newly chosen folder or a fresh install is seen without making the
    // model again.
    VelmorSetup::Deps d;
    d.settings = &m_deps.settings;
    // A plain value, unlike the functions around it: the home folder is read once, here.
    d.home = dirs->home();
    d.runnerInstalled = [&bridge] { return bridge.files->installed(); };
    // Judged by the version found in the installed files, whereas problemFacts() goes by the
    // version the chat model last learnt. The two can differ until the chat model has looked
    // again.
    d.helperState = [&bridge] { return bridge.files->helperState(bridge.files->installedVersion()).kind; };
    // The chat model's facts follow an install: installed again, and the runner's version asked.
    d.refreshHelperFacts = [chat] { chat->recheck(); };
    d.installHelper = [&bridge]() -> std::optional<std::string> {
        // The returned text is the reason for a failure, and no text means installed. A declined
        // question must therefore give a reason too, or the step would take it for a success.
        if (!installConfirmed()) return std::string("Not installed: the window was closed.");
        return bridge.files->installHelper();
    };
    d.bundledEngine = [&bridge] { return bridge.files->bundledEngine(); };
    d.runnerTakes = [&bridge](const std::string& word) { return bridge.runner->takes(word); };
    d.run = [&bridge](const VelmorSetup::Words& args, std::optional<std::string> input,
                      RunnerLineCallback onLine, RunnerDoneCallback onDone) {
        return bridge.runner->run(args, std::move(input), std::nullopt, false, std::move(onLine),
                                  std::move(onDone));
    };
    d.manualShow = [&bridge](auto done) { bridge.verbs->manual(std::move(done)); };
    d.manualAccept = [&bridge](const std::string& sha, VelmorVerbs::Why done) {
        bridge.verbs->acceptManual(sha, std::move(done));
    };
    d.manualCheck = [manual = &m_deps.manual] { manual->check(); };
    d.folderTop = [folder] { return folder->top(); };
    d.folderData = [folder] { return folder->data(); };
    d.isDemo = [folder] { return folder->isDemo(); };
    d.folderProblem = [folder] { return folder->problem(); };
    d.isProductFolder = [](const std::string& p) { return VelmorFolder::isProductFolder(p); };
    d.useFolder = [folder](const std::string& p) { return folder->use(p, true, std::nullopt); };
    d.chooseFolder = [folder] { folder->choose(); };
    d.leaveDemo = [folder] { folder->leaveDemo(); };
    // The pair holds either the new folder's path with an empty message, or no path and the reason
    // it could not be made.
    d.makeDemo = [dirs]() -> std::pair<std::optional<std::string>, std::string> {
        auto made = VelmorDemo::make(VelmorResources::dir(), dirs->appData());
        if (!made) return {std::nullopt, made.status().message()};
        return {*made, {}};
    };
    d.useDemo = [folder](const std::string& p) { folder->useDemo(p); };
    d.panels = [](const PanelRequest& r) { return VelmorPanels::run(r); };
    d.written = [places](const std::string& p) { return places->written(p); };
    // Reads config.json from the disk on each call instead of asking VelmorConfig, so setup can
    // tell a file that isn't there from one that could not be taken.
    d.readConfig = [folder]() {
        VelmorSetup::ConfigRead out;
        const auto data = folder->data();
        // Without a data folder no file is read, and the result goes back as it was made.
        if (!data) return out;
        const auto read = VelmorJSONFile::read(*data + "/config.json");
        // Whatever is neither found nor missing counts as refused. Folding it into Missing would
        // make a file that exists look like one that has yet to be written.
        out.kind = read.kind == VelmorJSONFile::Read::Kind::Found ? VelmorSetup::ConfigRead::Kind::Found
                   : read.kind == VelmorJSONFile::Read::Kind::Missing
                       ? VelmorSetup::ConfigRead::Kind::Missing
                       : VelmorSetup::ConfigRead::Kind::Refused;
        out.object = read.object;
        return out;
    };
    // Changes go through VelmorConfig, not straight to the file that readConfig reads, so the
    // object the rest of the shell shares takes part in each edit.
    d.changeConfig = [config](bool direct, VelmorSetup::ConfigEdit edit) {
        return config->change(direct, std::move(edit));
    };
    d.grantValue = [&bridge](const std::string& key) { return bridge.grants->value(key); };
    d.setGrant = [&bridge](const std::string& key, const std::optional<nlohmann::json>& v) {
        bridge.grants->set(key, v);
    };
    d.placesReload = [places] { places->reload(); };
    d.storeStartSoon = [store = &m_deps.store] { store->startSoon(); };
    d.storeReload = [store = &m_deps.store] { store->start(); };
    d.showPage = m_deps.showPage;
    d.openSheet = m_deps.openSheet;
    m_setup = std::make_unique<VelmorSetup>(std::move(d));

    // Both models get a copy of the same verbs, so they share one rule for when the runner is
    // ready and one answer on the demo folder.
    const DirectorVerbs verbs = directorVerbs(bridge, m_deps.folder);
    m_orders = std::make_unique<VelmorOrdersModel>(verbs);
    m_skills = std::make_unique<VelmorSkillsModel>(verbs);
}

// Defined here, where the types behind the owning pointers are complete, as deleting them
// requires.
ShellSetup::~ShellSetup() = default;

// Needs all three verbs and a folder: a runner that takes "record" and "orders" but not "file" is
// not ready, nor is a full one before a folder is chosen.
bool ShellSetup::directorReady(RunnerBridge& bridge, VelmorFolder& folder) {
    VelmorRunner& runner = *bridge.runner;
    return runner.takes("record") && runner.takes("orders") && runner.takes("file") && folder.top();
}

DirectorVerbs ShellSetup::directorVerbs(RunnerBridge& bridge, VelmorFolder& folder) {
    // Readiness is passed as a question, not an answer, so verbs made before the folder is chosen
    // begin to work once it is. The bridge and the folder are held by reference and must outlive
    // the verbs.
    DirectorVerbs verbs =
        DirectorVerbs::of(*bridge.verbs, [&bridge, &folder] { return directorReady(bridge, folder); });
    verbs.demo = [&folder] { return folder.isDemo(); };
    return verbs;
}

// Builds the setup or the settings page, and gives null for any other. Both take the same facts,
// but on the settings page the entries for Today's step are empty or answer no. The caller gets a
// new widget on each call, owned by `parent` when there is one.
QWidget* ShellSetup::page(VelmorPage page, QWidget* parent) {
    if (page != VelmorPage::Setup && page != VelmorPage::Settings) return nullptr;
    RunnerBridge& bridge = m_deps.runner;
    VelmorFolder* folder = &m_deps.folder;
    VelmorConfig* config = &m_deps.config;
    VelmorPlaces* places = &m_deps.projectPlaces;
    const bool setupPage = page == VelmorPage::Setup;
    // Today's step is the setup page's: the settings page has none.
    VelmorTodayModel* today = &m_deps.today;
    // Taken once for the page, so the refresh that writes the day and the lookup of its failure
    // use the same key.
    const auto day = VelmorTodayTarget::day();
    VelmorChatModel* chat = &m_deps.chat;
    SetupViewFacts facts{
        .helperState = [&bridge] { return bridge.files->helperState(bridge.files->installedVersion()); },
        .helperLine = [&bridge] { return bridge.files->helperLine(bridge.files->installedVersion()); },
        .checkAgain = [chat] { chat->recheck(); },
        .quit = [] { removed::quit(); },
        .runnerVersion = [&bridge, chat]() -> std::optional<int> {
            // The version the chat model learnt comes first, and the installed files only fill in
            // while it has none: with nothing learnt and 12 in the files, the answer is 12.
            if (chat->runnerVersion()) return chat->runnerVersion();
            return bridge.files->installedVersion();
        },
        .route = [&bridge] { return rawValue(bridge.ai->route()); },
        .setRoute =
            [&bridge](const std::string& raw) {
                // Text that names no known route changes nothing, and the route in use stays.
                if (auto route = routeFromRaw(raw)) bridge.ai->setRoute(*route);
            },
        .routeReady =
            [&bridge] {
                // Looked up with find, so asking adds no entry. A route that has not been checked
                // yet counts as not ready, the same as one whose check ended in another state.
                const auto it = bridge.ai->checks().find(bridge.ai->route());
                return it != bridge.ai->checks().end() && it->second.state == "ready";
            },
        .watchRoutes =
            [&bridge](QObject* context, std::function<void()> changed) {
                // The connection ends with `context`, so a closed view is not called again.
                // Without an AI object there is nothing to watch.
                if (bridge.ai)
                    QObject::connect(bridge.ai.get(), &VelmorAI::changed, context, std::move(changed));
            },
        .yourAI = setupPage ? Factory([&bridge](QWidget* p) -> QWidget* {
            // The compact form is for the setup step. The settings page gets an empty factory here
            // and brings its own full section further down.
            VelmorYourAI::Options o;
            o.compact = true;
            o.helperReady = [&bridge] { return bridge.files->installed(); };
            return new VelmorYourAI(*bridge.ai, *bridge.models, o, p);
        })
                            : Factory(),
        .folderList = [places](QWidget* p) -> QWidget* { return new VelmorFolderList(true, *places, p); },
        .folderShown = [folder, places]() -> std::optional<std::string> {
            // The demo folder counts as no folder here, so its path is not shown as the person's
            // own choice.
            if (!folder->top() || folder->isDemo()) return std::nullopt;
            return places->written(*folder->top());
        },
        .writeToday = setupPage ? std::function<bool()>([today, day] {
            // The refresh is asked for first, and its effect is read straight after: true means a
            // write is under way, false that none started.
            today->refresh(day);
            return today->running().has_value();
        })
                                : std::function<bool()>(),
        .todayRunning = [today, setupPage] { return setupPage && today->running().has_value(); },
        .todayWritten = [today, setupPage] { return setupPage && today->day().has_value(); },
        .todayFailure = [today, day, setupPage]() -> std::optional<std::string> {
            if (!setupPage) return std::nullopt;
            // Failures are kept by day, so one from another day does not show at this step.
            const auto it = today->failure().find(day);
            if (it == today->failure().end()) return std::nullopt;
            return it->second;
        },
        .todayRunnerReady = [today, setupPage] { return setupPage && today->runnerReady(); },
        .openToday = m_deps.openToday,
        .isDemo = [folder] { return folder->isDemo(); },
        .problems = [this] { return problemFacts(); },
        .fix = [this](SetupProblems::Fix fix) { fixProblem(fix); },
    };
    if (setupPage) {
        // Within this block the name means the page and hides the flag of the same name above.
        auto* setupPage = new VelmorSetupPage(*m_setup, std::move(facts), parent);
        // The steps that read other models follow them: the runner's version, the folder, Today.
        QObject::connect(today, &VelmorTodayModel::changed, setupPage, &VelmorSetupPage::factsChanged);
        QObject::connect(folder, &VelmorFolder::changed, setupPage, &VelmorSetupPage::factsChanged);
        QObject::connect(chat, &VelmorChatModel::changed, setupPage, &VelmorSetupPage::factsChanged);
        return setupPage;
    }
    // Stays empty when the build sets no version; the update page is then asked for with
    // "unknown".
    const std::string version =
#ifdef VELMOR_VERSION
        VELMOR_VERSION;
#else
        std::string();
#endif
    // The limits function goes into the page's parts before the page exists, so it holds this
    // shared slot, which is filled right after the page is made. The QPointer turns null when the
    // page is deleted, and no dead widget is passed on.
    auto over = std::make_shared<QPointer<QWidget>>();
    VelmorHelperLink* link = &m_deps.link;
    // The calendar state the page's line last showed: a notice redraws the page only when the line
    // shows and its state changed.
    auto calendarDrawn = std::make_shared<std::optional<VelmorCalendar::State>>();
    // A section whose part of the bridge is missing gets an empty factory in place of one that
    // would reach through a null pointer.
    VelmorSettingsPage::Deps parts{
        .config = config,
        .manual = &m_deps.manual,
        .orders = m_orders.get(),
        .skills = m_skills.get(),
        .visit = &m_deps.visit,
        .facts = std::move(facts),
        .yourAI = [this, &bridge](QWidget* p) -> QWidget* {
            VelmorYourAI::Options o;
            o.helperReady = [&bridge] { return bridge.files->installed(); };
            // Shared, because a std::function may be copied and the copies must count as one. From
            // 0, a visit numbered 1 answers true once and then false, until the number becomes 2.
            // A section built anew starts from 0 again.
            auto seen = std::make_shared<int>(0);
            o.firstShowOfVisit = [visit = &m_deps.visit, seen] {
                if (*seen == visit->n()) return false;
                *seen = visit->n();
                return true;
            };
            return new VelmorYourAI(*bridge.ai, *bridge.models, o, p);
        },
        .budget = bridge.budget ? Factory([&bridge](QWidget* p) -> QWidget* {
            // The AI object's route comes first, as it is the one in use; the budget's own route
            // stands in when there is no AI object.
            return new VelmorBudgetSection(
                *bridge.budget, [&bridge] { return bridge.ai ? bridge.ai->route() : bridge.budget->route(); },
                p);
        })
                                : Factory(),
        .floating = m_deps.floatingSection,
        .reminders = m_deps.remindersSection,
        .care = m_deps.careSection,
        .addOns = m_deps.addOnsSection,
        .history = bridge.history ? Factory([&bridge, config](QWidget* p) -> QWidget* {
            return new VelmorHistorySection(*config, *bridge.history, p);
        })
                                  : Factory(),
        .projectFolders = [places](QWidget* p) -> QWidget* { return new VelmorFolderList(true, *places, p); },
        .folderChosen = [folder] { return folder->top().has_value(); },
        .isDemo = [folder] { return folder->isDemo(); },
        .directorReady = [&bridge, folder] { return directorReady(bridge, *folder); },
        .linkPaired = [link] { return link->state().kind == HelperLinkState::Kind::Paired; },
        .version = version,
        .checkForUpdates =
            [version, settings = &m_deps.settings,
             desktop = &m_deps.desktop](std::function<void(const std::string&)> refused) {
                // A page kept in the settings takes the place of the built-in one.
                const QString stored =
                    settings->value(defaults::kUpdatePage, QString(VelmorSettingsPage::kUpdatePage))
                        .toString();
                const std::string shown = version.empty() ? "unknown" : version;
                const QUrl page = VelmorSettingsPage::updateUrl(stored, shown);
                appendAppLog("Velmor updates: opening the page for " + shown);
                // The function runs only when no application took the page. It carries its own
                // copy of the address, since the click's handler may be long over by then.
                desktop->open(page, [page, refused = std::move(refused)] {
                    appendAppLog("Velmor updates: no app opened the update page");
                    refused("No web browser on this computer opened the update page: " +
                            page.toString(QUrl::FullyEncoded).toStdString());
                });
            },
        .grantDifferences = bridge.grants ? std::function<std::vector<std::string>()>(
                                                [&bridge] { return bridge.grants->differences(); })
                                          : std::function<std::vector<std::string>()>(),
        .takeGrantsFromFile = bridge.grants
                                  ? std::function<void()>([&bridge] { bridge.grants->takeFromFile(); })
                                  : std::function<void()>(),
        .shown =
            [this, &bridge, calendar = &m_deps.calendar] {
                // Runs when the page comes on screen. The calendar and the system check answer
                // through their signals, connected below, so the page may first draw with what was
                // known before and then draw again.
                if (bridge.budget) bridge.budget->refresh();
                if (bridge.history) bridge.history->status();
                calendar->check();
                m_systemCheck->ask();
            },
        .calendarState =
            [calendar = &m_deps.calendar, calendarDrawn] {
                *calendarDrawn = calendar->state();
                // There is no default, so a compiler that warns about switches can point out a new
                // state. Unknown leaves the switch for the return below, as would any value
                // outside the enum.
                switch (calendar->state()) {
                    case VelmorCalendar::State::Allowed:
                        return VelmorSettingsPage::CalendarState::Allowed;
                    case VelmorCalendar::State::Denied:
                        return VelmorSettingsPage::CalendarState::Denied;
                    case VelmorCalendar::State::Unknown:
                        break;
                }
                return VelmorSettingsPage::CalendarState::Unknown;
            },
        .calendarRequest = [calendar = &m_deps.calendar] { calendar->request(); },
        .signedIn = [chat, &bridge]() -> std::optional<VelmorSettingsPage::SignedIn> {
            // Nothing learnt about the sign-in yet means no line at all, which differs from a line
            // saying the sign-in is not in order.
            if (!chat->auth()) return std::nullopt;
            const bool claudeLogin = bridge.ai && bridge.ai->route() == VelmorRoute::ClaudeLogin;
            return VelmorSettingsPage::SignedIn{VelmorChatPage::shortAuth(*chat->auth(), claudeLogin),
                                                chat->authOK()};
        },
        .models = bridge.models && bridge.ai ? Factory([&bridge](QWidget* p) -> QWidget* {
            return new VelmorModelsView(*bridge.models, *bridge.ai, p);
        })
                                             : Factory(),
        .showLimits = [over, show = m_deps.showLimits] { show(over->data()); },
    };
    auto* made = new VelmorSettingsPage(std::move(parts), parent);
    *over = made;
    // The page is made once and kept: its sections follow the folder, the runner and the link.
    QObject::connect(folder, &VelmorFolder::changed, made, &VelmorSettingsPage::refresh);
    QObject::connect(chat, &VelmorChatModel::changed, made, &VelmorSettingsPage::refresh);
    QObject::connect(link, &VelmorHelperLink::stateChanged, made, &VelmorSettingsPage::refresh);
    VelmorCalendar* calendar = &m_deps.calendar;
    // Queued, so the page is not redrawn in the middle of the calendar's own change; the state is
    // read when the call arrives and is then the latest.
    QObject::connect(
        calendar, &VelmorCalendar::stateChanged, made,
        [made, calendar, calendarDrawn] {
            // An empty slot means the line has not been drawn, so there is nothing to renew. If it
            // was drawn as Unknown and the state is now Allowed, the page redraws; once the line
            // has noted Allowed, a second notice with the same state does nothing.
            if (*calendarDrawn && **calendarDrawn != calendar->state()) made->refresh();
        },
        Qt::QueuedConnection);
    QObject::connect(m_systemCheck.get(), &SetupSystemCheck::changed, made, &VelmorSettingsPage::refresh);
    return made;
}

// Gathers what is known at this moment and starts no check itself, so it can be called on each
// redraw. Fresh answers come from the chat model's recheck and from the system check's ask().
SetupProblems::Facts ShellSetup::problemFacts() const {
    RunnerBridge& bridge = m_deps.runner;
    VelmorFolder& folder = m_deps.folder;
    SetupProblems::Facts f;
    // Optional: without the function the fact keeps its default.
    if (m_deps.settingsUnread) f.settingsUnread = m_deps.settingsUnread();
    // What the chat model last learnt of the runner.
    const VelmorChatModel& c = m_deps.chat;
    const std::optional<int> version = c.runnerVersion();
    f.chatInstalled = c.installed();
    f.helper = bridge.files->helperState(version);
    f.helperLine = bridge.files->helperLine(version);
    f.finished = m_setup->finished();
    const auto& marks = m_setup->marks();
    // The count comes first because at() throws for a step that has no mark. A step with any mark
    // other than Done is still open.
    f.youDone = marks.count(SetupStep::You) && marks.at(SetupStep::You) == SetupMark::Done;
    f.folderChosen = folder.top().has_value();
    f.isDemo = folder.isDemo();
    f.grantNotKept = folder.grantNotKept();
    // Asks whether there is an answer, not which: a stored false counts as answered just as true
    // does.
    f.workComputerAnswered = m_deps.config.boolValue("work_computer").has_value();
    // What acting runs and reminders need of this system, as last looked at off the main thread.
    if (const auto& found = m_systemCheck->found()) {
        // Until the first look has ended, both facts keep their defaults.
        f.missingTools = found->missingTools;
        f.noticeServer = found->noticeServer;
    }
    // Without an AI object no route needs a key, so this is false.
    f.keyRoute = bridge.ai && routeNeedsKey(bridge.ai->route());
    f.keyringAnswers = m_systemCheck->keyringAnswers();
    return f;
}

std::vector<SetupProblems::Line> ShellSetup::problemLines(bool helperOnly) const {
    return SetupProblems::lines(problemFacts(), helperOnly);
}

// One place for the fixes of both the settings and setup pages and the helper line, so a button
// does the same wherever it is shown.
void ShellSetup::fixProblem(SetupProblems::Fix fix) {
    switch (fix) {
        case SetupProblems::Fix::StartFromDefaults:
            if (m_deps.startFromDefaults) m_deps.startFromDefaults();
            break;
        case SetupProblems::Fix::InstallHelper:
            // A declined question leaves everything as it was, without a log line or a new look at
            // the runner.
            if (!installConfirmed()) break;
            if (auto why = m_deps.runner.files->installHelper())
                appendAppLog("Velmor reminder: helper not installed: " + *why);
            // Also after a failed install: the lines follow what the chat model finds, not what
            // the install was meant to do.
            m_deps.chat.recheck();
            break;
        case SetupProblems::Fix::QuitVelmor:
            removed::quit();
            break;
        case SetupProblems::Fix::ChooseFolder:
            m_deps.folder.choose();
            break;
        case SetupProblems::Fix::AnswerQuestions:
            // The step is chosen before the page opens, so the person arrives at the questions and
            // not at the step left last time.
            m_setup->go(SetupStep::You);
            m_setup->open();
            break;
        case SetupProblems::Fix::InstallTools:
        case SetupProblems::Fix::OpenKeyring:
        case SetupProblems::Fix::NoticeServer:
            // Nothing can be put right from here, since these are matters of the system. Looking
            // again is all the button does, and the answer arrives through the check's changed
            // signal.
            m_systemCheck->ask();  // "Check Again"
            break;
    }
}

// A small view with the helper's problems alone, for use outside the two pages. Its functions go
// through this object, so the view must not be used after it is gone.
QWidget* ShellSetup::helperLine(QWidget* parent) {
    auto* view = new VelmorProblemLines(
        {.lines = [this] { return problemLines(true); },
         .fix = [this](SetupProblems::Fix fix) { fixProblem(fix); },
         // Coming on screen, the chat model looks at the runner again (its version once a launch).
         .appeared = [chat = &m_deps.chat] { chat->refresh(); },
         .gapBelow = 12},
        parent);
    // The lines are worked out from the chat model's facts and from the setup marks, so a change
    // in either redraws them.
    QObject::connect(&m_deps.chat, &VelmorChatModel::changed, view, &VelmorProblemLines::refresh);
    QObject::connect(m_setup.get(), &VelmorSetup::changed, view, &VelmorProblemLines::refresh);
    return view;
}

}  // namespace velmor
