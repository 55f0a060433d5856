#pragma once
// The application's delegate: the fixed start-up order of every service, the status item and its
// menu (also popped up from the island), velmor: links and folders handed to the application,
// the About panel, quit and the shut-down order. Main thread only.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <QIcon>
#include <QObject>
#include <QPointer>

#include "Velmor/shell/ShellServices.h"

class QAction;
class QMenu;
class QSettings;

namespace velmor {

class Screens;
class StatusItem;
class VelmorAbout;
class VelmorFolder;
class VelmorPlaces;

class VelmorAppDelegate : public QObject {
    Q_OBJECT
public:
    struct Deps {
        VelmorFolder& folder;
        VelmorPlaces& places;
        StatusItem& statusItem;
        // The screens the island may be shown on, for the menu.
        Screens& screens;
        std::string resourcesDir;
        // Asked before a folder handed in from outside replaces the user's folder.
        std::function<bool(const std::string& folder)> confirmFolder;
    };
    struct LaunchStep {
        const char* name;
        std::function<void()> run;
    };

    // Every entry of `services` is called; none may be empty.
    VelmorAppDelegate(Deps deps, ShellServices services, QObject* parent = nullptr);
    ~VelmorAppDelegate() override;

    // The running delegate; set as the first step of launch.
    static VelmorAppDelegate* current() { return s_current; }
    static QString version();
    // The page names a velmor: link may carry, compared exactly.
    static const std::vector<std::string>& pages();
    // The page a link names, or empty when it is not a velmor: link (or names no known page).
    static std::optional<std::string> linkedPage(const std::string& url);
    // A command-line argument as the running Velmor should see it: a relative folder is resolved
    // against the working directory it was typed in; links and absolute paths are unchanged.
    static std::string absoluteArgument(const std::string& arg, const std::string& workingDirectory);

    std::vector<LaunchStep> launchSteps();
    void applicationDidFinishLaunching();
    void applicationWillTerminate();
    void openURLs(const std::vector<std::string>& urls);

    // A new menu; the caller owns it.
    QMenu* menu(bool inIsland);
    void menuNeedsUpdate(QMenu* menu);
    void popUpIslandMenu();
    QMenu* statusMenu() const { return m_statusMenu.get(); }

    void openSheet();
    void chooseFolder();
    void openFolders() { openPage("folders"); }
    void openSetup();
    void openSettings() { openPage("settings"); }
    void toggleHover();
    void pickScreen(QAction* sender);
    void about();
    void quit();
    void openPage(const std::string& page);

private:
    void makeStatusItem();
    static QIcon statusIcon();
    void fillScreenMenu(QMenu* menu);

    Deps m_deps;
    ShellServices m_services;
    std::unique_ptr<QMenu> m_statusMenu;
    QPointer<VelmorAbout> m_about;

    static inline VelmorAppDelegate* s_current = nullptr;
};

}  // namespace velmor
