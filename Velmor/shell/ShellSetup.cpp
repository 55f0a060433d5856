#include "Velmor/shell/ShellSetup.h"

#include <QDesktopServices>
#include <QMessageBox>
#include <QPointer>
#include <QSettings>
#include <QUrl>
#include <nlohmann/json.hpp>

#include "Velmor/chat/VelmorChatModel.h"
#include "Velmor/chatview/VelmorChatPage.h"
#include "Velmor/core/AppLog.h"
#include "Velmor/core/SettingsKeys.h"
#include "Velmor/core/VelmorResources.h"
#include "Velmor/folder/VelmorConfig.h"
#include "Velmor/folder/VelmorDemo.h"
#include "Velmor/folder/VelmorFolder.h"
#include "Velmor/folder/VelmorPlaces.h"
#include "Velmor/runner/RunnerBridge.h"
#include "Velmor/runner/VelmorAI.h"
#include "Velmor/runner/VelmorJSONFile.h"
#include "Velmor/runner/VelmorModels.h"
#include "Velmor/runner/VelmorModelsView.h"
#include "Velmor/runner/VelmorRunner.h"
#include "Velmor/runner/VelmorRunnerFiles.h"
#include "Velmor/runner/VelmorVerbs.h"
#include "Velmor/runner/VelmorYourAI.h"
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
#include "Velmor/shell/ShellServices.h"
#include "Velmor/summary/VelmorTodayModel.h"
#include "Velmor/ui/VelmorPanels.h"
#include "platform/places/Places.h"

namespace velmor {

ShellSetup::ShellSetup(Deps deps) : m_deps(std::move(deps)) {
    m_systemCheck = std::make_unique<SetupSystemCheck>();
    RunnerBridge& bridge = m_deps.runner;
    VelmorFolder* folder = &m_deps.folder;
    VelmorConfig* config = &m_deps.config;
    VelmorPlaces* places = &m_deps.projectPlaces;
    ShellServices* services = &m_deps.services;
    Places* dirs = &m_deps.places;

    VelmorSetup::Dependencies d;
    d.settings = &m_deps.settings;
    d.home = dirs->home();
    d.runnerInstalled = [&bridge] { return bridge.files->installed(); };
    d.helperState = [&bridge] { return bridge.files->helperState(bridge.files->installedVersion()).kind; };
    // The chat model's facts follow an install: installed again, and the runner's version asked.
    d.refreshHelperFacts = [this] {
        if (VelmorChatModel* c = chat()) c->recheck();
    };
    d.installHelper = [&bridge]() -> std::optional<std::string> {
        // One confirmation, then a plain copy into the helper folder.
        const auto answer = QMessageBox::question(
            nullptr, "Install the helper",
            "Velmor copies three helper files into its own folder, so it can start your AI on your account. "
            "Install them?",
            QMessageBox::Yes | QMessageBox::Cancel, QMessageBox::Yes);
        if (answer != QMessageBox::Yes) return std::string("Not installed: the window was closed.");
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
    d.manualCheck = [this] {
        if (m_manual) m_manual->check();
    };
    d.folderTop = [folder] { return folder->top(); };
    d.folderData = [folder] { return folder->data(); };
    d.isDemo = [folder] { return folder->isDemo(); };
    d.folderProblem = [folder] { return folder->problem(); };
    d.isProductFolder = [](const std::string& p) { return VelmorFolder::isProductFolder(p); };
    d.useFolder = [folder](const std::string& p) { return folder->use(p, true, std::nullopt); };
    d.chooseFolder = [folder] { folder->choose(); };
    d.leaveDemo = [folder] { folder->leaveDemo(); };
    d.makeDemo = [dirs]() -> std::pair<std::optional<std::string>, std::string> {
        auto made = VelmorDemo::make(VelmorResources::dir(), dirs->appData());
        if (!made) return {std::nullopt, made.status().message()};
        return {*made, {}};
    };
    d.useDemo = [folder](const std::string& p) { folder->useDemo(p); };
    d.panels = [](const PanelRequest& r) { return VelmorPanels::run(r); };
    d.written = [places](const std::string& p) { return places->written(p); };
    d.readConfig = [folder]() {
        VelmorSetup::ConfigRead out;
        const auto data = folder->data();
        if (!data) return out;
        const auto read = VelmorJSONFile::read(*data + "/config.json");
        out.kind = read.kind == VelmorJSONFile::Read::Kind::Found ? VelmorSetup::ConfigRead::Kind::Found
                   : read.kind == VelmorJSONFile::Read::Kind::Missing
                       ? VelmorSetup::ConfigRead::Kind::Missing
                       : VelmorSetup::ConfigRead::Kind::Refused;
        out.object = read.object;
        return out;
    };
    d.changeConfig = [config](bool direct, VelmorSetup::ConfigEdit edit) {
        return config->change(direct, std::move(edit));
    };
    d.grantValue = [&bridge](const std::string& key) { return bridge.grants->value(key); };
    d.setGrant = [&bridge](const std::string& key, const std::optional<nlohmann::json>& v) {
        bridge.grants->set(key, v);
    };
    d.placesReload = [places] { places->reload(); };
    d.storeStartSoon = [this] {
        if (m_deps.storeStartSoon) m_deps.storeStartSoon();
    };
    d.storeReload = [this] {
        if (m_deps.storeReload) m_deps.storeReload();
    };
    d.showPage = [services](const std::string& page) {
        if (services->sheetShow) services->sheetShow(page);
        if (services->sheetGrow) services->sheetGrow();
    };
    d.openSheet = [services] {
        if (services->notchOpenSheet) services->notchOpenSheet();
    };
    m_setup = std::make_unique<VelmorSetup>(std::move(d));

    m_visit = std::make_unique<VelmorSettingsVisit>();
    DirectorVerbs verbs = DirectorVerbs::of(*bridge.verbs, [this] { return directorReady(); });
    m_manual = std::make_unique<VelmorManualModel>(verbs);
    m_orders = std::make_unique<VelmorOrdersModel>(verbs);
    m_skills = std::make_unique<VelmorSkillsModel>(verbs);
}

ShellSetup::~ShellSetup() = default;

void ShellSetup::setSections(Factory floating, Factory reminders) {
    m_floatingSection = std::move(floating);
    m_remindersSection = std::move(reminders);
}

bool ShellSetup::directorReady() const {
    VelmorRunner& runner = *m_deps.runner.runner;
    return runner.takes("record") && runner.takes("orders") && runner.takes("file") && m_deps.folder.top();
}

QWidget* ShellSetup::page(VelmorPage page, QWidget* parent) {
    if (page != VelmorPage::Setup && page != VelmorPage::Settings) return nullptr;
    RunnerBridge& bridge = m_deps.runner;
    VelmorFolder* folder = &m_deps.folder;
    VelmorConfig* config = &m_deps.config;
    SetupViewFacts facts;
    facts.helperState = [&bridge] { return bridge.files->helperState(bridge.files->installedVersion()); };
    facts.helperLine = [&bridge] { return bridge.files->helperLine(bridge.files->installedVersion()); };
    facts.route = [&bridge] { return rawValue(bridge.ai->route()); };
    facts.isDemo = [folder] { return folder->isDemo(); };
    facts.setRoute = [&bridge](const std::string& raw) {
        if (auto route = routeFromRaw(raw)) bridge.ai->setRoute(*route);
    };
    facts.routeReady = [&bridge] {
        const auto it = bridge.ai->checks().find(bridge.ai->route());
        return it != bridge.ai->checks().end() && it->second.state == "ready";
    };
    facts.watchRoutes = [&bridge](QObject* context, std::function<void()> changed) {
        if (bridge.ai) QObject::connect(bridge.ai.get(), &VelmorAI::changed, context, std::move(changed));
    };
    facts.folderShown = [folder, places = &m_deps.projectPlaces]() -> std::optional<std::string> {
        if (!folder->top() || folder->isDemo()) return std::nullopt;
        return places->written(*folder->top());
    };
    facts.problems = [this] { return problemFacts(); };
    facts.fix = [this](SetupProblems::Fix fix) { fixProblem(fix); };
    if (page == VelmorPage::Setup) {
        facts.yourAI = [&bridge](QWidget* p) -> QWidget* {
            VelmorYourAI::Options o;
            o.compact = true;
            o.helperReady = [&bridge] { return bridge.files->installed(); };
            return new VelmorYourAI(*bridge.ai, *bridge.models, o, p);
        };
        VelmorTodayModel* today = m_today;
        if (today) {
            const auto day = VelmorTodayTarget::day();
            facts.writeToday = [today, day] {
                today->refresh(day);
                return today->running().has_value();
            };
            facts.todayRunning = [today] { return today->running().has_value(); };
            facts.todayWritten = [today] { return today->day().has_value(); };
            facts.todayFailure = [today, day]() -> std::optional<std::string> {
                const auto& failures = today->failure();
                auto it = failures.find(day);
                if (it == failures.end()) return std::nullopt;
                return it->second;
            };
            facts.todayRunnerReady = [today] { return today->runnerReady(); };
            facts.openToday = m_openToday;
        }
        auto* setupPage = new VelmorSetupPage(*m_setup, std::move(facts), parent);
        if (today) QObject::connect(today, &VelmorTodayModel::changed, setupPage, &VelmorSetupPage::redraw);
        return setupPage;
    }
    VelmorSettingsPage::Parts parts;
    parts.config = config;
    parts.manual = m_manual.get();
    parts.orders = m_orders.get();
    parts.skills = m_skills.get();
    parts.visit = m_visit.get();
    parts.facts = std::move(facts);
    parts.yourAI = [this, &bridge](QWidget* p) -> QWidget* {
        VelmorYourAI::Options o;
        o.helperReady = [&bridge] { return bridge.files->installed(); };
        const int visit = m_visit->n();
        auto seen = std::make_shared<int>(0);
        o.firstShowOfVisit = [this, seen] {
            if (*seen == m_visit->n()) return false;
            *seen = m_visit->n();
            return true;
        };
        (void)visit;
        return new VelmorYourAI(*bridge.ai, *bridge.models, o, p);
    };
    parts.folderChosen = [folder] { return folder->top().has_value(); };
    parts.isDemo = [folder] { return folder->isDemo(); };
    parts.directorReady = [this] { return directorReady(); };
    if (bridge.budget) {
        parts.budget = [&bridge](QWidget* p) -> QWidget* {
            return new VelmorBudgetSection(
                *bridge.budget, [&bridge] { return bridge.ai ? bridge.ai->route() : bridge.budget->route(); },
                p);
        };
    }
    if (bridge.history && config) {
        parts.history = [&bridge, config](QWidget* p) -> QWidget* {
            return new VelmorHistorySection(*config, *bridge.history, p);
        };
    }
    if (bridge.grants) {
        parts.grantDifferences = [&bridge] { return bridge.grants->differences(); };
        parts.takeGrantsFromFile = [&bridge] { bridge.grants->takeFromFile(); };
    }
    parts.shown = [this, &bridge] {
        if (bridge.budget) bridge.budget->refresh();
        if (bridge.history) bridge.history->status();
        m_systemCheck->ask();
    };
    parts.floating = m_floatingSection;
    parts.reminders = m_remindersSection;
    parts.care = m_careSection;
#ifdef VELMOR_VERSION
    parts.version = VELMOR_VERSION;
#endif
    parts.checkForUpdates = [version = parts.version, settings = &m_deps.settings] {
        const QString stored =
            settings->value(defaults::kUpdatePage, QString(VelmorSettingsPage::kUpdatePage)).toString();
        const std::string shown = version.empty() ? "unknown" : version;
        if (!QDesktopServices::openUrl(VelmorSettingsPage::updateUrl(stored, shown))) return;
        appendAppLog("Velmor updates: opened the page for " + shown);
    };
    VelmorChatModel* chat = m_chat ? m_chat() : nullptr;
    if (chat) {
        // The chat model may go before the sheet's pages at shutdown.
        parts.signedIn = [chat = QPointer<VelmorChatModel>(chat),
                          &bridge]() -> std::optional<VelmorSettingsPage::SignedIn> {
            if (!chat || !chat->auth()) return std::nullopt;
            const bool claudeLogin = bridge.ai && bridge.ai->route() == VelmorRoute::ClaudeLogin;
            return VelmorSettingsPage::SignedIn{VelmorChatPage::shortAuth(*chat->auth(), claudeLogin),
                                                chat->authOK()};
        };
    }
    if (bridge.models && bridge.ai)
        parts.models = [&bridge](QWidget* p) -> QWidget* {
            return new VelmorModelsView(*bridge.models, *bridge.ai, p);
        };
    auto over = std::make_shared<QPointer<QWidget>>();
    if (m_limits) parts.showLimits = [over, show = m_limits] { show(over->data()); };
    auto* made = new VelmorSettingsPage(std::move(parts), parent);
    *over = made;
    if (chat) QObject::connect(chat, &VelmorChatModel::changed, made, &VelmorSettingsPage::refresh);
    QObject::connect(m_systemCheck.get(), &SetupSystemCheck::changed, made, &VelmorSettingsPage::refresh);
    return made;
}

SetupProblems::Facts ShellSetup::problemFacts() const {
    RunnerBridge& bridge = m_deps.runner;
    VelmorFolder& folder = m_deps.folder;
    SetupProblems::Facts f;
    // What the chat model last learnt of the runner; the files themselves before it exists.
    const VelmorChatModel* c = chat();
    const std::optional<int> version = c ? c->runnerVersion() : bridge.files->installedVersion();
    f.chatInstalled = c ? c->installed() : bridge.files->installed();
    f.helper = bridge.files->helperState(version);
    f.helperLine = bridge.files->helperLine(version);
    f.finished = m_setup->finished();
    const auto& marks = m_setup->marks();
    f.youDone = marks.count(SetupStep::You) && marks.at(SetupStep::You) == SetupMark::Done;
    f.folderChosen = folder.top().has_value();
    f.isDemo = folder.isDemo();
    f.grantNotKept = folder.grantNotKept();
    f.workComputerAnswered = m_deps.config.boolValue("work_computer").has_value();
    // What acting runs and reminders need of this system, as last looked at off the main thread.
    if (const auto& found = m_systemCheck->found()) {
        f.missingTools = found->missingTools;
        f.noticeServer = found->noticeServer;
    }
    return f;
}

std::vector<SetupProblems::Line> ShellSetup::problemLines(bool helperOnly) const {
    return SetupProblems::lines(problemFacts(), helperOnly);
}

void ShellSetup::fixProblem(SetupProblems::Fix fix) {
    switch (fix) {
        case SetupProblems::Fix::InstallHelper:
            if (auto why = m_deps.runner.files->installHelper())
                appendAppLog("Velmor reminder: helper not installed: " + *why);
            if (VelmorChatModel* c = chat()) c->recheck();
            break;
        case SetupProblems::Fix::ChooseFolder:
            m_deps.folder.choose();
            break;
        case SetupProblems::Fix::AnswerQuestions:
            m_setup->go(SetupStep::You);
            m_setup->open();
            break;
        case SetupProblems::Fix::InstallTools:
        case SetupProblems::Fix::OpenKeyring:
        case SetupProblems::Fix::NoticeServer:
            m_systemCheck->ask();  // "Check Again"
            break;
    }
}

void ShellSetup::settingsVisited() {
    m_visit->rise();
}

QWidget* ShellSetup::helperLine(QWidget* parent) {
    VelmorProblemLines::Services s;
    s.lines = [this] { return problemLines(true); };
    s.fix = [this](SetupProblems::Fix fix) { fixProblem(fix); };
    s.gapBelow = 12;
    // Coming on screen, the chat model looks at the runner again (its version once a launch).
    s.appeared = [this] {
        if (VelmorChatModel* c = chat()) c->refresh();
    };
    auto* view = new VelmorProblemLines(std::move(s), parent);
    if (VelmorChatModel* c = chat())
        QObject::connect(c, &VelmorChatModel::changed, view, &VelmorProblemLines::refresh);
    QObject::connect(m_setup.get(), &VelmorSetup::changed, view, &VelmorProblemLines::refresh);
    return view;
}

}  // namespace velmor
