#include <gtest/gtest.h>

#include <QLabel>
#include <QPushButton>
#include <nlohmann/json.hpp>

#include "../../app/sheet/SheetFixture.h"
#include "Velmor/files/VelmorFilesModel.h"
#include "Velmor/filesview/VelmorFilesPage.h"
#include "Velmor/filesview/VelmorFoldersPage.h"
#include "Velmor/folder/VelmorFolder.h"
#include "Velmor/runner/DirectConfigFile.h"
#include "Velmor/ui/VelmorSetupButton.h"
#include "platform/watch/FakeFileWatch.h"
#include "tests/app/folder/FolderFixture.h"

namespace velmor {
namespace {

using Place = VelmorPlaces::Place;
using Kind = VelmorPlaces::Kind;

TEST(FoldersPageGui, StatusOfAPlace) {
    const VelmorPlaces::Scan scan{{{"a", "/code/a"}, {"b", "/code/b"}, {"c", "/other/c"}}, {}};
    struct Case {
        Place place;
        const char* want;
    };
    const Case cases[] = {
        {{"~/gone", Kind::Folder, "/gone", false, false},
         "Not on this computer. Remove it, or fix the path in your settings file."},
        {{"~/code", Kind::Folder, "/code", true, false},
         "In your list, but you have not let Velmor see it yet."},
        {{"/srv/app", Kind::Repo, "/srv/app", true, true}, "One project"},
        {{"~/code", Kind::Folder, "/code", true, true}, "2 folders inside"},
        {{"/other", Kind::Folder, "/other", true, true}, "1 folder inside"},
        {{"/empty", Kind::Folder, "/empty", true, true}, "0 folders inside"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(VelmorFoldersPage::status(c.place, scan), c.want) << c.place.written;
}

class FoldersPage : public test::FolderFixture {
protected:
    void SetUp() override {
        FolderFixture::SetUp();
        folder = std::make_unique<VelmorFolder>(settings.get(), root + "/support", home);
        places = std::make_unique<VelmorPlaces>(folder.get(), settings.get(), &files, home,
                                                std::make_unique<FakeFileWatch>(), nullptr);
        places->setConfigChange([this](bool direct, std::function<void(nlohmann::json&)> edit) {
            return files.update(*folder->data() + "/config.json", direct, edit, {});
        });
        folder->setServices({{}, {}, [this] { places->reload(); }, {}});
    }
    DirectConfigFile files;
    std::unique_ptr<VelmorFolder> folder;
    std::unique_ptr<VelmorPlaces> places;
    test::SheetFixture sheet;
};

QStringList texts(QWidget& page, const char* name) {
    QStringList out;
    for (QLabel* l : page.findChildren<QLabel*>(name)) out << l->text();
    return out;
}

TEST_F(FoldersPage, ListsPlacesWithoutAFolderFirst) {
    {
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
    std::filesystem::create_directories(user + "/projects/.hidden");
    std::filesystem::create_directories(home + "/elsewhere");
    write(user + "/data/config.json",
          R"({"repos_folders": [")" + user + R"(/projects", "~/elsewhere", "~/gone"]})");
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
        if (b->text() == QString::fromUtf8("Add Folders\u2026")) EXPECT_FALSE(b->primary());
    }
    EXPECT_EQ(allow, 1);
    EXPECT_EQ(page.findChildren<QPushButton*>("removePlace").size(), 3);

    // The Files page offers to allow the one listed folder Velmor may not see yet.
    VelmorFilesModel files([] { return VelmorFilesModel::Repos{}; });
    VelmorFilesPage filesPage(files, *sheet.model, places.get());
    EXPECT_EQ(texts(filesPage, "allowText"),
              QStringList{"Velmor can't see ~/elsewhere yet, so its files are not listed."});
}

}  // namespace
}  // namespace velmor
