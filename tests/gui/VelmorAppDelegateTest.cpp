/*
 * Drives the app delegate through launch, menus, links, folder choices, quitting and the About
 * panel, with fakes in place of the tray, the screens and the services. The services mostly append
 * a name to one shared list of calls, so a test can compare both what ran and in which order.
 * Settings and folders live in a temporary folder, and a folder switch is recorded in the same
 * list before the places reload. Menu state goes through fixture fields that the delegate reads
 * and writes by callbacks. A test that replaces a service has to build the delegate again before
 * using it.
 */
#include "Velmor/shell/VelmorAppDelegate.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QFileDialog>
#include <QMenu>
#include <QSettings>
#include <QTimer>
#include <filesystem>
#include <fstream>

#include "Velmor/folder/VelmorConfig.h"
#include "Velmor/folder/VelmorFolder.h"
#include "Velmor/folder/VelmorPlaces.h"
#include "Velmor/island/IslandDisplayResolver.h"
#include "Velmor/island/IslandWindowController.h"
#include "Velmor/shell/VelmorAbout.h"
#include "Velmor/ui/VelmorPanels.h"
#include "VelmorBuildPaths.h"
#include "platform/screens/FakeScreens.h"
#include "platform/tray/FakeStatusItem.h"
#include "tests/gui/GuiLog.h"
#include "tests/support/DirectConfigFile.h"
#include "tests/support/TempFolder.h"

namespace velmor {
namespace {

namespace fs = std::filesystem;

// Separators become "-", so one list comparison covers the order of the items and their grouping.
QStringList titles(QMenu* menu) {
    QStringList out;
    for (QAction* a : menu->actions()) out << (a->isSeparator() ? QString("-") : a->text());
    return out;
}

// Members are declared in the order they depend on each other: root is read from temp, and the
// delegate comes after the folder, places, tray and screens it is given references to.
class VelmorAppDelegateTest : public ::testing::Test {
protected:
    void SetUp() override {
        // An INI file under the temporary root keeps the tests away from the user's own settings.
        settings =
            std::make_unique<QSettings>(QString::fromStdString(root + "/Velmor.conf"), QSettings::IniFormat);
        folder = std::make_unique<VelmorFolder>(settings.get(), root + "/support", root, PanelRun{});
        config = std::make_unique<VelmorConfig>(folder.get(), &files, nullptr);
        places = std::make_unique<VelmorPlaces>(folder.get(), settings.get(), &files, *config, root, nullptr,
                                                PanelRun{});
        // Stands in for the restart that follows a folder switch. "store restart" in the calls
        // therefore means that the folder really changed.
        QObject::connect(folder.get(), &VelmorFolder::switched, [this] {
            calls.push_back("store restart");
            places->reload();
        });

        // Each recorder holds the name and the fixture pointer by value, so it still works after
        // SetUp has returned and rec is gone. The names are string literals, which live as long as
        // the program.
        auto rec = [this](const char* name) { return [this, name] { calls.push_back(name); }; };
        services.hookStart = rec("hook");
        services.storeStart = rec("store");
        services.schedulerStart = rec("scheduler");
        services.hookRemoveSocket = [this] { calls.push_back("hook socket"); };
        services.helperLinkStart = rec("helper link");
        services.helperLinkStop = rec("helper stop");
        services.notchStart = rec("notch");
        services.floatingStart = rec("floating");
        services.notchOpenSheet = rec("open sheet");
        services.sheetShow = [this](const std::string& p) { calls.push_back("show " + p); };
        services.setupStartIfNeeded = rec("setup");
        services.modelsRefresh = rec("models");
        services.islandMenuClosed = rec("menu closed");
        // Hover and display are read from the fixture when asked for, so a test can change the
        // field and then have the menu updated.
        services.openOnHover = [this] { return hover; };
        services.setOpenOnHover = [this](bool on) { hover = on; };
        services.islandDisplay = [this] { return display; };
        services.setIslandDisplay = [this](const std::string& d) { display = d; };
        // Called, not watched.
        services.sheetGrow = [] {};
        services.setupOpen = [] {};
        makeDelegate();
    }
    // The call list and the answers are declared after the delegate and would be destroyed before
    // it. Resetting the delegate here lets its destructor run while they still exist.
    void TearDown() override { delegate.reset(); }
    // Builds the delegate from the present services. When called a second time, the new delegate
    // is constructed before the old one is destroyed, so both exist for a moment.
    void makeDelegate() {
        delegate =
            std::make_unique<VelmorAppDelegate>(VelmorAppDelegate::Deps{.folder = *folder,
                                                                        .places = *places,
                                                                        .statusItem = tray,
                                                                        .screens = screens,
                                                                        .resourcesDir = {},
                                                                        .confirmFolder =
                                                                            [this](const std::string& p) {
                                                                                // Notes which folder was asked about and answers
                                                                                // with the fixture's confirm field, so no dialog
                                                                                // opens.
                                                                                asked.push_back(p);
                                                                                return confirm;
                                                                            }},
                                                services);
    }
    // Makes a folder the app accepts, with both "engine" and "data" in it, and returns its full
    // path.
    std::string makeFolder(const std::string& name) {
        fs::create_directories(root + "/" + name + "/engine");
        fs::create_directories(root + "/" + name + "/data");
        return root + "/" + name;
    }

    test::TempFolder temp{"velmor-delegate"};
    const std::string root = temp.path();
    std::unique_ptr<QSettings> settings;
    DirectConfigFile files;
    std::unique_ptr<VelmorFolder> folder;
    std::unique_ptr<VelmorConfig> config;
    std::unique_ptr<VelmorPlaces> places;
    FakeStatusItem tray;
    FakeScreens screens;
    ShellServices services;
    std::unique_ptr<VelmorAppDelegate> delegate;
    std::vector<std::string> calls;
    std::vector<std::string> asked;
    bool confirm = true;
    bool hover = false;
    std::string display = "notch";
};

TEST_F(VelmorAppDelegateTest, LaunchRunsEveryServiceOnceInOrderAndLogsTheFolder) {
    delegate->applicationDidFinishLaunching();
    EXPECT_EQ(VelmorAppDelegate::current(), delegate.get());
    // The whole list is compared, so a service that is started twice, left out or moved fails
    // here. No "store restart" appears, as no folder was saved.
    EXPECT_EQ(calls, (std::vector<std::string>{"store", "scheduler", "hook", "helper link", "notch",
                                               "floating", "setup", "models"}));
    EXPECT_TRUE(tray.shown);
    EXPECT_EQ(tray.description, "Velmor");
    // No switch took place, so this revision does not come from the reload in SetUp.
    EXPECT_EQ(places->revision(), 1);
    EXPECT_NE(test::appLogText().find("Velmor " + VelmorAppDelegate::version().toStdString() +
                                      " started, folder none"),
              std::string::npos);
    EXPECT_FALSE(QApplication::quitOnLastWindowClosed());
    // Launch turned this off for the whole application, so it is put back for tests that run later
    // in the same process.
    QApplication::setQuitOnLastWindowClosed(true);
}

TEST_F(VelmorAppDelegateTest, TheSummaryStoreFirstReadsTheRestoredFolder) {
    const std::string saved = makeFolder("Saved");
    settings->setValue("velmorFolderBookmark", QString::fromStdString(saved));
    std::optional<std::string> seen;
    // Reads the folder at the very moment the store starts. Reading it after launch would not show
    // whether the folder was restored in time.
    services.storeStart = [this, &seen] {
        calls.push_back("store");
        seen = folder->top();
    };
    makeDelegate();
    delegate->applicationDidFinishLaunching();
    // Guards the range below, which takes the first two calls.
    ASSERT_GE(calls.size(), 2u);
    // The restore counts as a switch, so its "store restart" has to come before the store's own
    // start.
    EXPECT_EQ(std::vector<std::string>(calls.begin(), calls.begin() + 2),
              (std::vector<std::string>{"store restart", "store"}));
    EXPECT_EQ(seen, saved);
    QApplication::setQuitOnLastWindowClosed(true);
}

TEST_F(VelmorAppDelegateTest, TrayClickOpensTheIslandAndTheIconReadsOnLightAndDark) {
    delegate->applicationDidFinishLaunching();
    // Drops the launch calls, leaving what the click causes.
    calls.clear();
    tray.click();
    EXPECT_EQ(calls, (std::vector<std::string>{"open sheet"}));
    // The drop is light with a dark rim: both show against a white tray and a black one.
    const QImage icon = tray.icon.pixmap(22, 22).toImage().convertToFormat(QImage::Format_ARGB32);
    // Nearly opaque pixels are counted by lightness on a scale of 0 to 255: above 200 is light,
    // below 60 is dark. Fainter ones are skipped, since their look depends on what lies behind
    // them.
    int light = 0, dark = 0;
    for (int y = 0; y < icon.height(); ++y) {
        for (int x = 0; x < icon.width(); ++x) {
            const QColor c = icon.pixelColor(x, y);
            if (c.alpha() < 200) continue;
            light += c.lightness() > 200;
            dark += c.lightness() < 60;
        }
    }
    EXPECT_GT(light, 20);
    EXPECT_GT(dark, 10);
}

TEST_F(VelmorAppDelegateTest, MenuItemsInOrderAndTheIslandVariantHasNoOpenVelmor) {
    // The caller owns the menu that is returned, hence the unique_ptr.
    std::unique_ptr<QMenu> status(delegate->menu(false));
    EXPECT_EQ(titles(status.get()), QStringList({"Open Velmor", "Choose Folder…", "Folders Velmor Sees…",
                                                 "Getting Started…", "Settings…", "-", "Show the Island On",
                                                 "Open on Hover", "-", "About Velmor", "Quit Velmor"}));
    std::unique_ptr<QMenu> island(delegate->menu(true));
    EXPECT_EQ(titles(island.get()).first(), "Choose Folder…");
    EXPECT_EQ(status->findChild<QAction*>("quit")->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_Q));
    // The menu was built while hover was off. The tick follows the new value once the menu is
    // updated, and triggering the ticked item turns hover off again.
    hover = true;
    delegate->menuNeedsUpdate(island.get());
    EXPECT_TRUE(island->findChild<QAction*>("toggleHover")->isChecked());
    island->findChild<QAction*>("toggleHover")->trigger();
    EXPECT_FALSE(hover);
}

TEST_F(VelmorAppDelegateTest, ScreenSubmenuShowsScreensOnlyWhenThereAreSeveral) {
    std::unique_ptr<QMenu> status(delegate->menu(false));
    auto* sub = status->findChild<QMenu*>("screenMenu");
    ASSERT_NE(sub, nullptr);
    // With a single screen, naming it would add no choice, so just the two general entries are
    // listed.
    screens.screens = {{"Built-in", "BOE 1 A"}};
    delegate->menuNeedsUpdate(sub);
    // What this desktop has: no notch and no menu bar, a primary screen and a pointer.
    EXPECT_EQ(titles(sub), QStringList({"The Primary Screen", "The Screen with the Pointer"}));
    EXPECT_TRUE(sub->actions()[0]->isChecked()) << "the default is the primary screen";
    // "Mystery" has no id that could be stored, so three screens give two named entries after the
    // general ones.
    screens.screens = {{"Built-in", "BOE 1 A"}, {"Dell U2720Q", "DEL U2720Q 9XYZ"}, {"Mystery", ""}};
    display = "display:DEL U2720Q 9XYZ";
    delegate->menuNeedsUpdate(sub);
    EXPECT_EQ(titles(sub),
              QStringList({"The Primary Screen", "The Screen with the Pointer", "Built-in", "Dell U2720Q"}));
    EXPECT_TRUE(sub->actions()[3]->isChecked());
    EXPECT_FALSE(sub->actions()[0]->isChecked());
    // A choice is stored under a fixed word for the general entries, "menuBar" or "followMouse",
    // and as "display:" plus the screen's id for a named one.
    sub->actions()[0]->trigger();
    EXPECT_EQ(display, "menuBar");
    delegate->menuNeedsUpdate(sub);
    EXPECT_TRUE(sub->actions()[0]->isChecked());
    sub->actions()[1]->trigger();
    EXPECT_EQ(display, "followMouse");
    sub->actions()[2]->trigger();
    EXPECT_EQ(display, "display:BOE 1 A");
}

TEST_F(VelmorAppDelegateTest, AScreenChosenInTheMenuIsTheOneTheIslandFinds) {
    std::unique_ptr<QMenu> status(delegate->menu(false));
    auto* sub = status->findChild<QMenu*>("screenMenu");
    ASSERT_NE(sub, nullptr);
    // The first screen reports no maker, model or serial number. The second is listed as "Acme
    // X1", while its stored id also carries the serial.
    screens.screens = {FakeScreens::screen("eDP-1", "", "", ""),
                       FakeScreens::screen("DP-2", "Acme", "X1", "SN42")};
    delegate->menuNeedsUpdate(sub);
    ASSERT_EQ(titles(sub).last(), "Acme X1");
    sub->actions().last()->trigger();
    EXPECT_EQ(display, "display:Acme X1 SN42");
    // The island's side: screens as the system reports them, their ids made the island's way.
    const std::vector<IslandDisplayCandidate> candidates = {
        {IslandWindowController::displayIdOf("", "", "", "eDP-1").toStdString(), false, true},
        {IslandWindowController::displayIdOf("Acme", "X1", "SN42", "DP-2").toStdString(), false, false},
    };
    // The menu and the island make the id separately. Were the two to differ, the stored choice
    // would match no candidate; here it finds the second one, index 1.
    EXPECT_EQ(IslandDisplayResolver::index(IslandDisplayChoice::fromStorage(display), candidates), 1u);
}

TEST_F(VelmorAppDelegateTest, RelativeFoldersOnTheCommandLineAreResolvedWhereTheyWereTyped) {
    struct Case {
        const char* arg;
        const char* cwd;
        const char* out;
    };
    // A relative path is joined to the folder it was typed in and then normalised:
    // "./Notes/../Velmor/" loses its dots and its last slash. Absolute paths and links pass
    // unchanged, and an empty argument stays empty instead of turning into the working folder.
    const Case cases[] = {
        {"Velmor", "/home/u", "/home/u/Velmor"},
        {"./Notes/../Velmor/", "/home/u", "/home/u/Velmor"},
        {"../shared", "/home/u/work", "/home/u/shared"},
        {"/abs/Velmor", "/home/u", "/abs/Velmor"},
        {"velmor://today", "/home/u", "velmor://today"},
        {"file:///home/u/Velmor", "/elsewhere", "file:///home/u/Velmor"},
        {"", "/home/u", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(VelmorAppDelegate::absoluteArgument(c.arg, c.cwd), c.out) << c.arg;
}

TEST_F(VelmorAppDelegateTest, LinksNamePagesExactly) {
    struct Case {
        const char* url;
        std::optional<std::string> page;
    };
    // None, one or two slashes may follow the colon, a closing slash is dropped, and so is a
    // query. The scheme and the page must match in case, so "velmor:Chat" names no page.
    const Case cases[] = {{"velmor://chat", "chat"},          {"velmor:chat", "chat"},
                          {"velmor:/chat/", "chat"},          {"velmor:Chat", std::nullopt},
                          {"velmor://nowhere", std::nullopt}, {"velmor:", std::nullopt},
                          {"velmor://Today", std::nullopt},   {"velmor://settings?x=1", "settings"},
                          {"VELMOR:chat", std::nullopt},      {"https://chat", std::nullopt}};
    for (const auto& c : cases) EXPECT_EQ(VelmorAppDelegate::linkedPage(c.url), c.page) << c.url;
    // A link with an unknown page still opens the sheet, while the mailto link causes no call, so
    // three links give two calls.
    delegate->openURLs({"velmor://settings", "velmor:Chat", "mailto:x@y"});
    EXPECT_EQ(calls, (std::vector<std::string>{"show settings", "open sheet"}));
}

TEST_F(VelmorAppDelegateTest, FoldersFromOutsideAreAskedAboutFirst) {
    const auto good = makeFolder("Good");
    // A refusal leaves everything as it was: the question is recorded, but no folder is set and no
    // service is called.
    confirm = false;
    delegate->openURLs({"file://" + good});
    EXPECT_EQ(asked, std::vector<std::string>{good});
    EXPECT_FALSE(folder->top());
    EXPECT_TRUE(calls.empty());
    confirm = true;
    // "Notes" has "data" but no "engine", so it is not taken.
    fs::create_directories(root + "/Notes/data");
    // A file link and a plain path are both accepted. The good folder comes second and still wins,
    // with no problem left over from the first.
    delegate->openURLs({"file://" + root + "/Notes", good});
    EXPECT_EQ(folder->top(), good);
    EXPECT_EQ(folder->problem(), std::nullopt);
    // One "store restart" shows that the folder switched once, not once per argument.
    EXPECT_EQ(calls, (std::vector<std::string>{"store restart", "show today", "open sheet"}));
    // This is the key that launch restores the folder from.
    EXPECT_EQ(settings->value("velmorFolderBookmark").toString().toStdString(), good);
}

TEST_F(VelmorAppDelegateTest, ShutDownRemovesTheHookSocketAndStopsTheLink) {
    calls.clear();
    // The delegate was never launched here, and the two stopping steps run all the same, the
    // socket first.
    delegate->applicationWillTerminate();
    EXPECT_EQ(calls, (std::vector<std::string>{"hook socket", "helper stop"}));
}

TEST_F(VelmorAppDelegateTest, QuitWithAPanelUpClosesThePanelFirst) {
    QDialog panel;
    bool closedByQuit = false;
    // exec() blocks in its own event loop, so quit has to be called from a timer that fires inside
    // it.
    QTimer::singleShot(0, [&] {
        delegate->quit();
        // Read right after quit() returns, which shows that quit itself closed the panel and not
        // something later.
        closedByQuit = !panel.isVisible();
    });
    panel.exec();
    EXPECT_TRUE(closedByQuit);
    const std::string log = test::appLogText();
    EXPECT_NE(log.find("Velmor: Quit\n"), std::string::npos);
    EXPECT_NE(log.find("Velmor: Quit with a panel up"), std::string::npos);
    QCoreApplication::processEvents();  // the deferred quit finds no running loop and does nothing
}

TEST_F(VelmorAppDelegateTest, QuitEndsAnOpenPanelWhichAnswersLikeACancel) {
    QFileDialog panel;
    QTimer::singleShot(0, [&] { delegate->quit(); });
    // The timer fires while run() is waiting. Its false is the answer the caller would also get
    // from a cancel, so callers need no case of their own for quitting.
    EXPECT_FALSE(VelmorPanels::run(panel));
    EXPECT_EQ(VelmorPanels::current(), nullptr);
    // Lets events still queued by quit() run out here and not in the next test.
    QCoreApplication::processEvents();
}

TEST_F(VelmorAppDelegateTest, AboutShowsEveryLicencePartAndSaysWhenOneIsMissing) {
    // Nothing ships here: each of the three licence parts stays, with the missing-licence sentence.
    auto parts = VelmorAbout::credits(root);
    // Headings and licence texts alternate towards the end, which puts the licences at 3, 5 and 7.
    ASSERT_EQ(parts.size(), 8u);
    EXPECT_EQ(parts[2].text, "The application code Velmor builds on:\n\n");
    for (std::size_t i : {3u, 5u, 7u}) EXPECT_EQ(parts[i].text, VelmorAbout::kMissingLicence) << i;
    // A licence file that ships shows its text; one that is not UTF-8 reads as missing.
    std::ofstream(root + "/LICENSE-TIRVAK") << "MIT, 2026";
    fs::create_directories(root + "/product/embed");
    // The bytes 0xff and 0xfe never occur in UTF-8. The temporary stream closes at the end of the
    // statement, so the file is fully written before credits() reads it.
    std::ofstream(root + "/product/embed/LICENSE-USEARCH", std::ios::binary) << "\xff\xfe";
    parts = VelmorAbout::credits(root);
    ASSERT_EQ(parts.size(), 8u);
    EXPECT_EQ(parts[3].text, "MIT, 2026");
    EXPECT_EQ(parts[5].text, VelmorAbout::kMissingLicence);
    EXPECT_EQ(parts[7].text, VelmorAbout::kMissingLicence);
}

// The licences this copy carries are found in the tree a build runs from (the package installs the
// same files, checked where the package is built), and the panel closes without a title bar.
TEST_F(VelmorAppDelegateTest, AboutFindsItsLicencesAndClosesFromItsOwnButton) {
    const auto parts = VelmorAbout::credits(VELMOR_RESOURCES_DIR);
    ASSERT_EQ(parts.size(), 8u);
    // Checks for blank text too, because an empty licence file would differ from the
    // missing-licence sentence and pass the first check.
    for (std::size_t i : {3u, 5u, 7u}) {
        EXPECT_NE(parts[i].text, VelmorAbout::kMissingLicence) << i;
        EXPECT_FALSE(parts[i].text.trimmed().isEmpty()) << i;
    }
    VelmorAbout about("1.0", VELMOR_RESOURCES_DIR);
    about.show();
    auto* close = about.findChild<QAbstractButton*>("aboutClose");
    ASSERT_NE(close, nullptr);
    EXPECT_TRUE(close->isVisible());
    const QString screens = QString(VELMOR_BIN_DIR) + "/../tests/screens";
    QDir().mkpath(screens);
    // Kept as a picture to look at; whether saving worked is not checked.
    about.grab().save(screens + "/about.png");
    // The panel lives on the stack and is read after the click, so its close button must hide it
    // and not delete it.
    close->click();
    EXPECT_FALSE(about.isVisible());
}

// Getting Started opens setup through its seam; the log never claims setup is missing.
TEST_F(VelmorAppDelegateTest, GettingStartedOpensSetup) {
    // Replaces the empty callback from SetUp, and the delegate is then rebuilt from the changed
    // services.
    services.setupOpen = [this] { calls.push_back("open setup"); };
    makeDelegate();
    delegate->openSetup();
    EXPECT_EQ(calls, std::vector<std::string>{"open setup"});
    EXPECT_EQ(test::appLogText().find("not built yet"), std::string::npos);
}

}  // namespace
}  // namespace velmor
