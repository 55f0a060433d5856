/*
 * Starts the services in one fixed order, then turns menu choices, velmor: links and folders
 * handed in from outside into calls on them. The folder is restored before the first service
 * starts, and the status menu exists only once its launch step has run. Both menus come from one
 * builder and share their slots, and whatever shows a named page goes through openPage. The menus
 * hold no settings of their own: ticks are read from the services as a menu is about to show, and
 * a choice is written straight back.
 */
#include "Velmor/shell/VelmorAppDelegate.h"

#include <unistd.h>

#include <QAction>
#include <QApplication>
#include <QCursor>
#include <QDir>
#include <QKeySequence>
#include <QMenu>
#include <QPainter>
#include <QTimer>
#include <QUrl>

#include "Velmor/core/AppLog.h"
#include "Velmor/core/PathText.h"
#include "Velmor/core/VelmorResources.h"
#include "Velmor/folder/VelmorFolder.h"
#include "Velmor/folder/VelmorPlaces.h"
#include "Velmor/island/IslandDisplayChoice.h"
#include "Velmor/shell/VelmorAbout.h"
#include "Velmor/ui/VelmorInk.h"
#include "Velmor/ui/VelmorPanels.h"
#include "Velmor/ui/VelmorSymbols.h"
#include "platform/screens/Screens.h"
#include "platform/tray/StatusItem.h"
#include "shared/files/ProgramPlaces.h"

namespace velmor {
namespace {

// The property menuNeedsUpdate() finds the hover item by, so it does not depend on the item's
// title or place in the menu.
constexpr const char* kActionRole = "velmorAction";

// Removes every leading and trailing "/".
std::string trimSlashes(std::string s) {
    while (!s.empty() && s.front() == '/') s.erase(s.begin());
    while (!s.empty() && s.back() == '/') s.pop_back();
    return s;
}

}  // namespace

VelmorAppDelegate::VelmorAppDelegate(Deps deps, ShellServices services, QObject* parent)
    : QObject(parent), m_deps(std::move(deps)), m_services(std::move(services)) {}

// Clears the pointer only when it is this delegate's, so destroying another instance leaves the
// running one in place.
VelmorAppDelegate::~VelmorAppDelegate() {
    if (s_current == this) s_current = nullptr;
}

// A build with an empty version string shows "?" in the About panel and the log instead of a
// blank.
QString VelmorAppDelegate::version() {
    const QString v = QStringLiteral(VELMOR_VERSION);
    return v.isEmpty() ? QStringLiteral("?") : v;
}

// linkedPage() accepts exactly these names, so a new page must be added here before a link can
// open it. openPage() does not check against the list.
const std::vector<std::string>& VelmorAppDelegate::pages() {
    static const std::vector<std::string> names = {"today",     "needs",    "sessions", "decisions", "files",
                                                   "scheduled", "projects", "ledger",   "chat",      "ideas",
                                                   "folders",   "settings", "setup"};
    return names;
}

std::optional<std::string> VelmorAppDelegate::linkedPage(const std::string& url) {
    // The scheme is compared exactly; the host keeps its case (QUrl would lower it).
    constexpr std::string_view kScheme = "velmor:";
    if (url.compare(0, kScheme.size(), kScheme) != 0) return std::nullopt;
    std::string rest = url.substr(kScheme.size());
    // The query and fragment go first, so a "/" or "@" inside them cannot be taken for part of the
    // address.
    rest = rest.substr(0, rest.find_first_of("?#"));
    std::string name;
    if (rest.rfind("//", 0) == 0) {
        std::string authority = rest.substr(
            2, rest.find('/', 2) == std::string::npos ? std::string::npos : rest.find('/', 2) - 2);
        std::string path = rest.substr(2 + authority.size());
        // User info is cut before the port, since it may hold a colon itself: "a:b@chat:80"
        // becomes "chat:80", then "chat".
        if (auto at = authority.rfind('@'); at != std::string::npos) authority = authority.substr(at + 1);
        if (auto colon = authority.find(':'); colon != std::string::npos)
            authority = authority.substr(0, colon);
        name = authority.empty() ? trimSlashes(path) : authority;
    } else {
        name = trimSlashes(rest);
    }
    const auto& all = pages();
    if (std::find(all.begin(), all.end(), name) == all.end()) return std::nullopt;
    return name;
}

// The steps in the order they must run. Each holds `this`, so the list must not outlive the
// delegate. The log step reads the folder, so it has to stay after the step that restores it.
std::vector<VelmorAppDelegate::LaunchStep> VelmorAppDelegate::launchSteps() {
    return {
        {"current", [this] { s_current = this; }},
        // No window of its own: closing a page or panel never ends the application.
        {"accessory", [] { QApplication::setQuitOnLastWindowClosed(false); }},
        {"folder", [this] { m_deps.folder.restore(); }},
        {"summary store", [this] { m_services.storeStart(); }},
        {"scheduler", [this] { m_services.schedulerStart(); }},
        {"hook server", [this] { m_services.hookStart(); }},
        {"helper link", [this] { m_services.helperLinkStart(); }},
        {"island", [this] { m_services.notchStart(); }},
        {"floating", [this] { m_services.floatingStart(); }},
        {"status item", [this] { makeStatusItem(); }},
        {"places", [this] { m_deps.places.reload(); }},
        {"setup", [this] { m_services.setupStartIfNeeded(); }},
        {"model choices", [this] { m_services.modelsRefresh(); }},
        {"log",
         [this] {
             const auto& top = m_deps.folder.top();
             appendAppLog("Velmor " + version().toStdString() + " started, folder " + (top ? *top : "none"));
             // Where this copy runs from: an installed one and a build tree's tell apart here.
             appendAppLog("Velmor programs: " + ownFolder() + ", resources: " + VelmorResources::dir());
             // The platform Qt runs on and the scale it draws at, which decide how the panels show.
             appendAppLog("Velmor display: " + QGuiApplication::platformName().toStdString() +
                          " platform, scale " +
                          QString::number(qApp->devicePixelRatio(), 'g', 3).toStdString());
         }},
    };
}

void VelmorAppDelegate::applicationDidFinishLaunching() {
    for (const auto& step : launchSteps()) step.run();
}

// Removes the hook server's socket before the helper link is stopped.
void VelmorAppDelegate::applicationWillTerminate() {
    m_services.hookRemoveSocket();
    m_services.helperLinkStop();
}

// The light drop with a dark rim, so it reads on a light tray as well as on a dark one.
QIcon VelmorAppDelegate::statusIcon() {
    // One pixmap is drawn for each size, so the tray can take a near match instead of scaling a
    // single picture.
    QIcon icon;
    for (int size : {16, 22, 24, 32, 48, 64}) {
        QPixmap pm(size, size);
        pm.fill(Qt::transparent);
        QPainter p(&pm);
        p.setRenderHint(QPainter::Antialiasing);
        // The rim grows with the icon but stays at least one pixel: 16 gives 1, 32 gives 2, 64
        // gives 4. The light drop is inset by that much, and by 1.4 times as much at the top,
        // where the shape narrows; at 32 the top inset is 2.8.
        const double rim = std::max(1.0, size / 16.0);
        const QRectF box(0, 0, size, size);
        VelmorSymbols::paint(p, "drop.fill", box, QColor("#2A2622"));
        VelmorSymbols::paint(p, "drop.fill", box.adjusted(rim, rim * 1.4, -rim, -rim), VelmorInk::title());
        // The painter has to end before the pixmap is copied into the icon.
        p.end();
        icon.addPixmap(pm);
    }
    return icon;
}

void VelmorAppDelegate::makeStatusItem() {
    // The delegate keeps the menu and the status item gets a bare pointer, so the menu is made
    // first. The item is handed over even when no status area is there, which is only logged.
    m_statusMenu.reset(menu(false));
    if (!m_deps.statusItem.available()) {
        appendAppLog("Velmor: no status area on this desktop; the island's menu has the same items");
    }
    m_deps.statusItem.show(statusIcon(), "Velmor", m_statusMenu.get());
    // A plain click opens the island, as "Open Velmor" does; the menu is on the other button.
    m_deps.statusItem.setOnClick([this] { openSheet(); });
}

// Builds either menu; only the status menu has "Open Velmor", as the island's is popped up from
// the island itself. The menu has no parent, so the caller must delete it, and its submenu goes
// with it.
QMenu* VelmorAppDelegate::menu(bool inIsland) {
    auto* m = new QMenu;
    m->setObjectName(inIsland ? "islandMenu" : "statusMenu");
    // Gives the item its object name and role, and connects it with this delegate as the context,
    // so the connection ends when either side is destroyed.
    auto add = [&](const QString& title, const char* role, auto slot, const QKeySequence& key = {}) {
        QAction* a = m->addAction(title);
        a->setObjectName(role);
        a->setProperty(kActionRole, role);
        if (!key.isEmpty()) a->setShortcut(key);
        connect(a, &QAction::triggered, this, slot);
        return a;
    };
    if (!inIsland) add("Open Velmor", "openSheet", &VelmorAppDelegate::openSheet);
    add("Choose Folder…", "chooseFolder", &VelmorAppDelegate::chooseFolder);
    add("Folders Velmor Sees…", "openFolders", &VelmorAppDelegate::openFolders);
    add("Getting Started…", "openSetup", &VelmorAppDelegate::openSetup);
    add("Settings…", "openSettings", &VelmorAppDelegate::openSettings,
        QKeySequence(Qt::CTRL | Qt::Key_Comma));
    m->addSeparator();
    auto* screens = new QMenu("Show the Island On", m);
    screens->setObjectName("screenMenu");
    m->addMenu(screens)->setObjectName("showIslandOn");
    // The screen list is filled each time the submenu opens, so screens plugged in or removed
    // since then are taken into account.
    connect(screens, &QMenu::aboutToShow, this, [this, screens] { menuNeedsUpdate(screens); });
    QAction* hover = add("Open on Hover", "toggleHover", &VelmorAppDelegate::toggleHover);
    hover->setCheckable(true);
    m->addSeparator();
    add("About Velmor", "about", &VelmorAppDelegate::about);
    add("Quit Velmor", "quit", &VelmorAppDelegate::quit, QKeySequence(Qt::CTRL | Qt::Key_Q));
    connect(m, &QMenu::aboutToShow, this, [this, m] { menuNeedsUpdate(m); });
    return m;
}

// Serves both the main menus and the screen submenu. The submenu's items carry no role, so the
// loop finds nothing there and the object name decides whether the list is rebuilt.
void VelmorAppDelegate::menuNeedsUpdate(QMenu* m) {
    for (QAction* a : m->actions()) {
        if (a->property(kActionRole).toString() == "toggleHover") {
            a->setChecked(m_services.openOnHover());
            break;
        }
    }
    if (m->objectName() == "screenMenu") fillScreenMenu(m);
}

void VelmorAppDelegate::fillScreenMenu(QMenu* m) {
    // Deletes the items of the last showing; without it each opening would add the list again.
    m->clear();
    const auto current = IslandDisplayChoice::fromStorage(m_services.islandDisplay());
    auto add = [&](const QString& title, const IslandDisplayChoice& choice, bool ticked) {
        QAction* a = m->addAction(title);
        // The choice travels in the item's data in its stored form, which pickScreen() reads back.
        a->setData(QString::fromStdString(choice.storageValue()));
        a->setCheckable(true);
        a->setChecked(ticked);
        connect(a, &QAction::triggered, this, [this, a] { pickScreen(a); });
    };
    // No screen here has a notch, and the primary screen is the one a menu bar would be on: the
    // island's default (the notch's screen, else the first) and the menu bar's screen are one.
    using Kind = IslandDisplayChoice::Kind;
    add("The Primary Screen", {Kind::MenuBar, {}},
        current.kind == Kind::Notch || current.kind == Kind::MenuBar);
    add("The Screen with the Pointer", {Kind::FollowMouse, {}}, current.kind == Kind::FollowMouse);
    const auto screens = m_deps.screens.list();
    // With one screen or none there is nothing to choose between, so the separate displays are not
    // listed.
    if (screens.size() <= 1) return;
    for (const auto& s : screens) {
        // A screen without an id could not be found again from the stored choice.
        if (s.displayId.empty()) continue;
        const IslandDisplayChoice display{Kind::Display, s.displayId};
        add(QString::fromStdString(s.name), display, display == current);
    }
}

void VelmorAppDelegate::popUpIslandMenu() {
    std::unique_ptr<QMenu> m(menu(true));
    menuNeedsUpdate(m.get());
    // exec() returns once the menu has closed, whether or not an item was picked, so the island is
    // told in both cases. The menu is deleted at the end of this function.
    m->exec(QCursor::pos());
    m_services.islandMenuClosed();
}

void VelmorAppDelegate::openSheet() {
    m_services.notchOpenSheet();
}
void VelmorAppDelegate::chooseFolder() {
    m_deps.folder.choose();
}
void VelmorAppDelegate::openSetup() {
    m_services.setupOpen();
}

// Flips the stored setting and not the item's tick, which Qt has already changed by itself; the
// tick is read afresh at the next showing.
void VelmorAppDelegate::toggleHover() {
    m_services.setOpenOnHover(!m_services.openOnHover());
}

void VelmorAppDelegate::pickScreen(QAction* sender) {
    // Only items made by fillScreenMenu() carry a string; a null or other sender changes nothing.
    if (!sender || sender->data().typeId() != QMetaType::QString) return;
    const auto choice = IslandDisplayChoice::fromStorage(sender->data().toString().toStdString());
    m_services.setIslandDisplay(choice.storageValue());
}

// One panel at a time: a second call raises the open one. Closing deletes it, which sets the
// QPointer to null, so the next call builds a new panel.
void VelmorAppDelegate::about() {
    if (!m_about) {
        m_about = new VelmorAbout(version(), m_deps.resourcesDir);
        m_about->setAttribute(Qt::WA_DeleteOnClose);
    }
    m_about->show();
    m_about->raise();
    m_about->activateWindow();
}

void VelmorAppDelegate::quit() {
    appendAppLog("Velmor: Quit");
    // Velmor's own panel is looked for first, then any modal widget of Qt's. A dialog is rejected,
    // so whoever waits on it gets a cancelled answer; any other widget is closed.
    QWidget* modal = VelmorPanels::current();
    if (!modal) modal = QApplication::activeModalWidget();
    if (modal) {
        appendAppLog("Velmor: Quit with a panel up");
        if (auto* dialog = qobject_cast<QDialog*>(modal))
            dialog->reject();
        else
            modal->close();
        // On the next turn, once the panel's own loop has unwound.
        QTimer::singleShot(0, qApp, &QCoreApplication::quit);
        return;
    }
    QCoreApplication::quit();
}

// The page is chosen and the sheet grown before the island opens, so it opens on the right page.
void VelmorAppDelegate::openPage(const std::string& page) {
    m_services.sheetShow(page);
    m_services.sheetGrow();
    m_services.notchOpenSheet();
}

// "../b" typed in "/home/u" becomes "/home/b", and "." becomes "/home/u". Without an absolute
// working directory there is nothing to resolve against, so the argument comes back as it was.
std::string VelmorAppDelegate::absoluteArgument(const std::string& arg, const std::string& workingDirectory) {
    if (arg.empty() || arg.front() == '/' || arg.rfind("velmor:", 0) == 0 || arg.rfind("file:", 0) == 0)
        return arg;
    if (workingDirectory.empty() || workingDirectory.front() != '/') return arg;
    return QDir::cleanPath(QString::fromStdString(workingDirectory + "/" + arg)).toStdString();
}

// Takes each entry in turn, so one that is refused does not stop the rest. A velmor: link with an
// unknown page is dropped and never tried as a folder.
void VelmorAppDelegate::openURLs(const std::vector<std::string>& urls) {
    for (const auto& text : urls) {
        if (text.rfind("velmor:", 0) == 0) {
            if (auto page = linkedPage(text)) openPage(*page);
            continue;
        }
        std::string path;
        QUrl url(QString::fromStdString(text));
        // A file: URL is decoded to a path, while a plain absolute path is used as typed, so
        // "/a#b" keeps its "#". Anything else leaves the path empty and is skipped.
        if (url.isLocalFile())
            path = url.toLocalFile().toStdString();
        else if (!text.empty() && text.front() == '/')
            path = text;
        if (path.empty()) continue;
        // A folder from outside must not quietly replace the user's folder and run its jobs.
        if (!m_deps.confirmFolder(path)) {
            appendAppLog("Velmor folder: not switched to " + path);
            continue;
        }
        // Today opens only when the folder was really taken into use.
        if (m_deps.folder.use(path, true, std::nullopt)) openPage("today");
    }
}

}  // namespace velmor
