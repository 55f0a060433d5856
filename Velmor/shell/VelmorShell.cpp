#include "Velmor/shell/VelmorShell.h"

#include "shared/files/UniqueFd.h"

#include <fcntl.h>
#include <unistd.h>

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <nlohmann/json.hpp>

#include "Velmor/board/VelmorBoard.h"
#include "Velmor/core/AppLog.h"
#include "Velmor/core/PathText.h"
#include "Velmor/core/VelmorResources.h"
#include "Velmor/folder/VelmorConfig.h"
#include "Velmor/folder/VelmorDemo.h"
#include "Velmor/folder/VelmorFolder.h"
#include "Velmor/folder/VelmorPlaces.h"
#include "Velmor/hookinstall/HookInstaller.h"
#include "Velmor/island/SystemHostDesktop.h"
#include "Velmor/hookserver/VelmorHook.h"
#include "Velmor/island/BoardIslandSource.h"
#include "Velmor/island/IslandController.h"
#include "Velmor/island/IslandDisplayChoice.h"
#include "Velmor/island/IslandNeighbours.h"
#include "Velmor/island/IslandStartup.h"
#include "Velmor/island/VelmorIsland.h"
#include "Velmor/island/VelmorNotch.h"
#include "Velmor/link/VelmorHelperLink.h"
#include "Velmor/runner/RunnerBridge.h"
#include "Velmor/runner/RunnerConfigFile.h"
#include "Velmor/runner/RunnerHelperLauncher.h"
#include "Velmor/runner/RunnerProcess.h"
#include "Velmor/runner/VelmorGrants.h"
#include "Velmor/runner/VelmorKeyStore.h"
#include "Velmor/runner/VelmorRunner.h"
#include "Velmor/runner/VelmorRunnerFiles.h"
#include "Velmor/shell/VelmorAppDelegate.h"
#include "Velmor/ui/VelmorPanels.h"
#include "platform/instance/SingleInstance.h"
#include "platform/lifecycle/TermSignals.h"
#include "platform/places/Places.h"
#include "platform/raise/WindowRaiser.h"
#include "platform/screens/Screens.h"
#include "platform/tray/StatusItem.h"
#include "platform/watch/FileWatch.h"

namespace velmor {

VelmorShell::VelmorShell(std::vector<std::string> args, QObject* parent)
    : QObject(parent),
      m_args(std::move(args)),
      m_places(std::make_unique<Places>(Places::forCurrentUser())) {}

VelmorShell::~VelmorShell() {
    // The delegate goes first: it refers to everything else.
    m_delegate.reset();
    m_config.reset();
    m_grantsAccess.reset();
    m_projectPlaces.reset();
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
    if (!VelmorFolder::isProductFolder(standard)) return true;  // refused anyway, with its problem line
    if (m_folder->top() == standard && !m_folder->isDemo()) return true;
    QMessageBox box;
    box.setObjectName("confirmFolder");
    box.setWindowTitle("Velmor");
    box.setText(QString("Use “%1” as your Velmor folder?")
                    .arg(QString::fromStdString(pathtext::lastComponent(standard))));
    box.setInformativeText("Velmor will read it and run the jobs scheduled in it. " +
                           QString::fromStdString(standard));
    QPushButton* use = box.addButton("Use This Folder", QMessageBox::AcceptRole);
    box.addButton(QMessageBox::Cancel);
    box.exec();
    return box.clickedButton() == use;
}

void VelmorShell::buildDefaults() {
    // What the shell can do itself until the owning subsystems take these over.
    // The island keeps its two preferences; it writes them to the same settings file.
    m_services.openOnHover = [] { return VelmorIsland::shared().openOnHover(); };
    m_services.setOpenOnHover = [](bool on) { VelmorIsland::shared().setOpenOnHover(on); };
    m_services.islandDisplay = [] { return VelmorIsland::shared().islandDisplay().storageValue(); };
    m_services.setIslandDisplay = [](const std::string& v) {
        VelmorIsland::shared().setIslandDisplay(IslandDisplayChoice::fromStorage(v));
    };
    // Until the page sheet exists a page request only leaves a trace.
    m_services.sheetShow = [](const std::string& page) {
        appendAppLog("Velmor: page " + page + " asked for; there is no page sheet to show it yet");
    };
    // With no folder chosen and no setup yet, Velmor runs on the demo folder.
    m_services.setupStartIfNeeded = [this] {
        if (m_folder->top()) return;
        auto made = VelmorDemo::make(VelmorResources::dir(), m_places->appData());
        if (!made) {
            appendAppLog("Velmor: Zazo could not be opened: " + made.status().message());
            return;
        }
        m_folder->useDemo(*made);
    };
}

void VelmorShell::buildRunnerBridge() {
    // The seams read the folder and the places lazily: both are made right after the bridge.
    RunnerBridgeSeams seams;
    seams.folder = [this] {
        VelmorGrants::Folder f;
        if (!m_folder) return f;
        f.top = m_folder->top();
        f.data = m_folder->data();
        f.isDemo = m_folder->isDemo();
        return f;
    };
    seams.places = [this] {
        std::vector<VelmorGrants::Place> out;
        if (!m_projectPlaces) return out;
        for (const auto& p : m_projectPlaces->places())
            out.push_back({p.path, p.exists, p.kind == VelmorPlaces::Kind::Repo, p.granted});
        return out;
    };
    seams.configData = [](const nlohmann::json& object, const std::string& path) {
        return VelmorPlaces::configData(object, path);
    };
    seams.placesReload = [this] {
        if (m_projectPlaces) m_projectPlaces->reload();
    };
    m_runner = makeRunnerBridge(*m_settings, std::move(seams));
    m_configFile = std::make_unique<RunnerConfigFile>(*m_runner->jsonFile);
    m_grantsAccess = std::make_unique<RunnerGrantsAccess>(*m_runner->grants);
}

void VelmorShell::wireSubsystems() {
    m_services.ignoreBrokenPipes = [] { RunnerProcess::ignoreBrokenPipes(); };
    m_services.modelsRefresh = [this] { startRunnerBridge(*m_runner); };
    m_services.grantsCarry = [this](const std::string& from, const std::string& to) {
        m_runner->grants->carry(from, to);
    };

    VelmorHelperLink::setSharedLauncher(std::make_shared<RunnerHelperLauncher>(*m_runner->runner));
    m_services.helperLinkStart = [] { startHelperLink(); };
    // The link's helper cards are the board's cards; a dropped link leaves none.
    connect(&VelmorHelperLink::shared(), &VelmorHelperLink::cardsChanged, this, [] {
        std::vector<BoardCard> cards;
        for (const auto& facts : VelmorHelperLink::shared().cards())
            cards.push_back({facts.id, facts.toJson()});
        VelmorBoard::shared().setCards(std::move(cards));
    });
    m_services.helperLinkStop = [] { stopHelperLink(); };

    m_services.hookStart = [] { startHookServer(); };
    wireIsland();
    m_services.hookRemoveSocket = [] { removeHookSocketAtQuit(); };
    m_services.hookInstallerCreate = [this] {
        HookInstaller::shared().setUserFolderSource([this]() -> std::optional<HookInstaller::UserFolder> {
            if (!m_folder || !m_folder->top()) return std::nullopt;
            return HookInstaller::UserFolder{*m_folder->top(), m_folder->isDemo()};
        });
    };
}

void VelmorShell::wireIsland() {
    // The island, its board and its neighbours live as long as the process: the island's window
    // is never destroyed, and it reads both until the last event.
    static auto* neighbours = new IslandNeighbours();
    neighbours->popUpIslandMenu = [this] {
        if (m_delegate) m_delegate->popUpIslandMenu();
    };
    neighbours->appHasModalWindow = [] {
        return VelmorPanels::current() || QApplication::activeModalWidget();
    };
    neighbours->showPage = [this](const std::string& page) {
        if (m_services.sheetShow) m_services.sheetShow(page);
    };
    m_services.notchStart = [] {
        static auto* desktop = new SystemHostDesktop(makeWindowRaiser());
        static auto* source = new BoardIslandSource(
            VelmorBoard::shared(), VelmorHook::shared(),
            [](const std::string& cardId, CardChoice choice) {
                VelmorHelperLink::shared().answer(cardId, choice);
            },
            [](const ClaudeHost& host) { host.activate(*desktop); });
        startIsland(*source, *neighbours);
        VelmorPanels::setStepAside([](bool on, const std::string& reason) {
            if (IslandController* c = VelmorNotch::shared().controller()) c->stepAside(on, reason);
        });
    };
    m_services.notchOpenSheet = [] { VelmorNotch::shared().openSheet(); };
    m_services.islandMenuClosed = [] {
        VelmorIsland::shared().setMenuUp(false);
        if (IslandController* c = VelmorNotch::shared().controller()) c->menuClosed();
    };
}

void VelmorShell::launch() {
    m_places->ensure(m_places->settingsDir());
    m_places->ensure(m_places->appData());
    {
        // Made private before the settings library first writes it; its rewrites keep the mode.
        const UniqueFd made(
            ::open(m_places->settingsFile().c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
    }
    m_settings =
        std::make_unique<QSettings>(QString::fromStdString(m_places->settingsFile()), QSettings::IniFormat);
    buildDefaults();

    buildRunnerBridge();
    m_folder = std::make_unique<VelmorFolder>(m_settings.get(), m_places->appData(), m_places->home());
    m_projectPlaces = std::make_unique<VelmorPlaces>(m_folder.get(), m_settings.get(), m_configFile.get(),
                                                     m_places->home(), makeFileWatch());
    m_config = std::make_unique<VelmorConfig>(m_folder.get(), m_projectPlaces.get(), m_configFile.get(),
                                              m_grantsAccess.get());
    VelmorFolder::setShared(m_folder.get());
    VelmorPlaces::setShared(m_projectPlaces.get());
    VelmorConfig::setShared(m_config.get());

    PanelRun panels = [](const PanelRequest& r) { return VelmorPanels::run(r); };
    m_folder->setPanelRun(panels);
    m_projectPlaces->setPanelRun(panels);
    m_projectPlaces->setConfigChange([this](bool direct, std::function<void(nlohmann::json&)> edit) {
        return m_config->change(direct, std::move(edit));
    });
    m_folder->setServices({
        [this] {
            if (m_services.storeRestart) m_services.storeRestart();
        },
        [this](bool check) {
            if (m_services.schedulerReload) m_services.schedulerReload(check);
        },
        [this] { m_projectPlaces->reload(); },
        [this](const std::string& from, const std::string& to) {
            if (m_services.grantsCarry) m_services.grantsCarry(from, to);
        },
    });

    wireSubsystems();

    m_statusItem = makeStatusItem();
    m_screens = makeScreens();
    VelmorAppDelegate::Deps deps;
    deps.folder = m_folder.get();
    deps.places = m_projectPlaces.get();
    deps.statusItem = m_statusItem.get();
    deps.screens = m_screens.get();
    deps.resourcesDir = VelmorResources::dir();
    deps.confirmFolder = [this](const std::string& path) { return confirmFolder(path); };
    m_delegate = std::make_unique<VelmorAppDelegate>(std::move(deps), m_services);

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
