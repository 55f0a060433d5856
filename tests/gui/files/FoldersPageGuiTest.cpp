/*
 * Checks how the places a user lists in the settings are described, shown, allowed and added. A
 * fixture joins a folder, its config and the places over a temporary home, and a replaceable
 * function answers in place of the folder panel. Tests write config.json, call reload() and read
 * the labels back from the widgets by object name. In the other direction, a click on the add
 * button is followed until the new path stands both in config.json and in the list.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>
#include <nlohmann/json.hpp>

#include "../../app/sheet/SheetFixture.h"
#include "Velmor/files/VelmorFilesModel.h"
#include "Velmor/filesview/VelmorFilesPage.h"
#include "Velmor/filesview/VelmorFolderList.h"
#include "Velmor/filesview/VelmorFoldersPage.h"
#include "Velmor/folder/VelmorConfig.h"
#include "Velmor/folder/VelmorFolder.h"
#include "Velmor/ui/VelmorSetupButton.h"
#include "Velmor/ui/VelmorSymbols.h"
#include "VelmorBuildPaths.h"
#include "platform/watch/FakeFileWatch.h"
#include "tests/app/folder/FolderFixture.h"
#include "tests/support/DirectConfigFile.h"

namespace velmor {
namespace {

using Place = VelmorPlaces::Place;
using PlaceKind = VelmorPlaces::Kind;

TEST(FoldersPageGui, StatusOfAPlace) {
    // Three projects found by a scan, as name and path. A folder's status counts those whose path
    // lies under it: a and b for /code, c for /other, none for /empty.
    const VelmorPlaces::Scan scan{{{"a", "/code/a"}, {"b", "/code/b"}, {"c", "/other/c"}}, {}};
    struct Case {
        Place place;
        const char* want;
    };
    // The two flags say whether the place exists and whether it is allowed. The first case has
    // neither and reports the missing folder, so existence is judged before permission. A repo
    // reads "One project" without being in the scan.
    const Case cases[] = {
        {{"~/gone", PlaceKind::Folder, "/gone", false, false},
         "Not on this computer. Remove it, or fix the path in your settings file."},
        {{"~/code", PlaceKind::Folder, "/code", true, false},
         "In your list, but you have not let Velmor see it yet."},
        {{"/srv/app", PlaceKind::Repo, "/srv/app", true, true}, "One project"},
        {{"~/code", PlaceKind::Folder, "/code", true, true}, "2 folders inside"},
        {{"/other", PlaceKind::Folder, "/other", true, true}, "1 folder inside"},
        {{"/empty", PlaceKind::Folder, "/empty", true, true}, "0 folders inside"},
    };
    for (const Case& c : cases) EXPECT_EQ(VelmorFolderList::status(c.place, scan), c.want) << c.place.written;
}

class FoldersPage : public test::FolderFixture {
protected:
    // The base set-up comes first, since settings, root and home are used right after it. Each
    // object is then built on the ones before it, and members are destroyed in reverse, so the
    // places go before the config and the folder they refer to.
    void SetUp() override {
        FolderFixture::SetUp();
        folder = std::make_unique<VelmorFolder>(settings.get(), root + "/support", home, PanelRun{});
        config = std::make_unique<VelmorConfig>(folder.get(), &files, nullptr);
        places = std::make_unique<VelmorPlaces>(folder.get(), settings.get(), &files, *config, home,
                                                std::make_unique<FakeFileWatch>(),
                                                [this](const PanelRequest& r) { return panel(r); });
        QObject::connect(folder.get(), &VelmorFolder::switched, places.get(), &VelmorPlaces::reload);
    }
    DirectConfigFile files;
    std::unique_ptr<VelmorFolder> folder;
    std::unique_ptr<VelmorConfig> config;
    // Answers with no choice until a test puts another function here. The callback given to the
    // places looks this member up at each call, so replacing it after SetUp() takes effect.
    PanelRun panel = [](const PanelRequest&) { return std::optional<std::vector<std::string>>(); };
    std::unique_ptr<VelmorPlaces> places;
    test::SheetFixture sheet;
};

// Texts of the labels with this object name, in the order the page holds them, so a comparison
// also covers the order of the rows.
QStringList texts(QWidget& page, const char* name) {
    QStringList out;
    for (QLabel* l : page.findChildren<QLabel*>(name)) out << l->text();
    return out;
}

TEST_F(FoldersPage, ListsPlacesWithoutAFolderFirst) {
    {
        // Built before any folder is in use: the page must give the hint and offer no button to
        // press.
        VelmorFoldersPage page(*places, *folder, *sheet.model);
        bool said = false;
        for (QLabel* l : page.findChildren<QLabel*>()) {
            said = said || l->text() == "Velmor has no folder yet. Choose it from Velmor's menu first.";
        }
        EXPECT_TRUE(said);
        EXPECT_TRUE(page.findChildren<VelmorSetupButton*>().isEmpty());
    }
    const std::string user = makeFolder(root + "/User");
    ASSERT_TRUE(folder->use(user, false, std::nullopt));
    std::filesystem::create_directories(user + "/projects/one");
    // The scan passes over this one, which is why the status below says 1 folder and not 2.
    std::filesystem::create_directories(user + "/projects/.hidden");
    std::filesystem::create_directories(home + "/elsewhere");
    // One place for each state: the first lies inside the folder in use and needs no allow() here,
    // the second exists but is not allowed, the third does not exist.
    write(user + "/data/config.json",
          R"({"repos_folders": [")" + user + R"(/projects", "~/elsewhere", "~/gone"]})");
    // The switch to this folder reloaded the places before config.json had these entries, so they
    // must be read again.
    places->reload();
    VelmorFoldersPage page(*places, *folder, *sheet.model);
    page.show();
    EXPECT_EQ(texts(page, "placeWritten"),
              (QStringList{QString::fromStdString(user + "/projects"), "~/elsewhere", "~/gone"}));
    EXPECT_EQ(texts(page, "placeStatus"),
              (QStringList{"1 folder inside", "In your list, but you have not let Velmor see it yet.",
                           "Not on this computer. Remove it, or fix the path in your settings file."}));
    // One allow button (the listed but not allowed folder), and an unfilled add button.
    int allow = 0;
    for (VelmorSetupButton* b : page.findChildren<VelmorSetupButton*>()) {
        if (b->text() == "Allow this folder") ++allow;
        if (b->text() == QString::fromUtf8("Add Folders\u2026")) {
            EXPECT_FALSE(b->primary());
        }
    }
    EXPECT_EQ(allow, 1);
    // Each of the three rows has a remove button, even the one whose folder is missing.
    EXPECT_EQ(page.findChildren<QPushButton*>("removePlace").size(), 3);

    // The Files page offers to allow the one listed folder Velmor may not see yet.
    VelmorFilesModel files([] { return VelmorFilesModel::Repos{}; });
    VelmorFilesPage filesPage(files, *sheet.model, places.get());
    EXPECT_EQ(texts(filesPage, "allowText"),
              QStringList{"Velmor can't see ~/elsewhere yet, so its files are not listed."});
}

// The compact list of the settings page and the setup's projects step: the same rows and add
// button as the page, drawn in its narrower width however long a path is, with the places' own
// symbols, and a folder added through its button shows in it.
TEST_F(FoldersPage, CompactListAddsAFolderAndKeepsLongPathsInItsWidth) {
    const std::string user = makeFolder(root + "/User");
    ASSERT_TRUE(folder->use(user, false, std::nullopt));
    // Written with "~/" this comes to 92 characters, far too long for the compact width.
    const std::string deep = home + "/" + std::string(40, 'd') + "/" + std::string(40, 'e') + "/projects";
    std::filesystem::create_directories(deep + "/shop");
    std::filesystem::create_directories(home + "/code/garden");
    write(user + "/data/config.json", R"({"repos_folders": ["~/)" + deep.substr(home.size() + 1) + R"("]})");
    places->reload();
    std::vector<std::string> answer = {deep};
    // Holds answer by reference, so assigning to it later changes what the next request returns.
    panel = [&](const PanelRequest&) { return std::optional<std::vector<std::string>>(answer); };
    places->allow(places->places().front());
    QWidget host;
    // Much wider than the list needs, so that the width checked below is the list's own limit and
    // not that of its parent.
    host.resize(900, 400);
    QPalette dark = host.palette();
    dark.setColor(QPalette::Window, QColor("#121110"));
    host.setPalette(dark);
    host.setAutoFillBackground(true);
    auto* column = new QVBoxLayout(&host);
    auto* list = new VelmorFolderList(true, *places, &host);
    column->addWidget(list);
    column->addStretch(1);
    host.show();
    // Lets the layout run; the widths below mean nothing until it has.
    QApplication::processEvents();
    EXPECT_EQ(list->width(), VelmorFolderList::kCompactWidth) << "as wide as a compact list may be, no wider";
    auto* written = list->findChild<QLabel*>("placeWritten");
    ASSERT_NE(written, nullptr);
    EXPECT_EQ(written->text().toStdString(), "~/" + deep.substr(home.size() + 1)) << "the whole path is kept";
    EXPECT_LE(written->width(), VelmorFolderList::kCompactWidth);
    EXPECT_EQ(list->findChild<QLabel*>("placeSymbol")->property("symbol").toString(), "folder");
    EXPECT_TRUE(VelmorSymbols::has("folder") && VelmorSymbols::has("shippingbox"));
    // At its 13 points a filled folder read as the box of a missing letter: both place marks are
    // outlines, three fifths of their square or more left clear.
    for (const char* symbol : {"folder", "shippingbox"}) {
        const QImage mark = VelmorSymbols::pixmap(symbol, 13, Qt::white, 1.0).toImage();
        int inked = 0;
        for (int y = 0; y < mark.height(); ++y)
            for (int x = 0; x < mark.width(); ++x) inked += qAlpha(mark.pixel(x, y)) > 128;
        // Whole numbers in place of a fraction: inked times 5 below the area times 2 means under
        // two fifths. For a mark of 13 by 13, 169 pixels, 67 inked pass (335 < 338) and 68 do not
        // (340).
        EXPECT_LT(inked * 5, mark.width() * mark.height() * 2) << symbol << ": " << inked << " pixels inked";
        // A blank picture would pass the check above, so some ink is required as well.
        EXPECT_GT(inked, 0) << symbol;
    }

    // From here on the panel returns a second folder, which the add button is to put in the list
    // beside the first.
    answer = {home + "/code"};
    VelmorSetupButton* add = list->findChild<VelmorSetupButton*>("addFolders");
    ASSERT_NE(add, nullptr);
    add->click();
    QApplication::processEvents();
    // Read from disk to show that the addition was saved. This local hides the fixture's member of
    // the same name.
    const auto config = nlohmann::json::parse(read(user + "/data/config.json"));
    EXPECT_EQ(config["repos_folders"].size(), 2u) << config.dump();
    QStringList shown;
    for (QLabel* l : list->findChildren<QLabel*>("placeWritten")) shown << l->text();
    // The panel gave a full path under home; the row shows it in the short form.
    EXPECT_TRUE(shown.contains("~/code")) << shown.join(", ").toStdString();
    for (int i = 0; i < 3; ++i) QApplication::processEvents();
    // The picture is kept for looking at and compared with nothing, so a failed save does not fail
    // the test.
    const QString screens = QString(VELMOR_BIN_DIR) + "/../tests/screens";
    QDir().mkpath(screens);
    host.grab().save(screens + "/folder-list-compact.png");
}

}  // namespace
}  // namespace velmor
