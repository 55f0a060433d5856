/*
 * Checks how the application's current folder is chosen, refused, saved, restored and swapped for
 * the demo. Each test drives a VelmorFolder on real folders in a temporary root, with the file
 * panel replaced by a function. The signals it sends are written into one list of calls, so a test
 * can compare both what was announced and in which order. A refused pick must leave the current
 * folder in place, set the problem sentence and announce nothing.
 */
#include "Velmor/folder/VelmorFolder.h"

#include <unistd.h>

#include <vector>

#include "tests/app/folder/FolderFixture.h"

namespace velmor {
namespace {

class VelmorFolderTest : public test::FolderFixture {
protected:
    void SetUp() override {
        FolderFixture::SetUp();
        // The lambda looks up the panel member at the time of the call, so a test can replace it
        // after the folder has been built.
        folder = std::make_unique<VelmorFolder>(settings.get(), root + "/support", home,
                                                [this](const PanelRequest& r) { return panel(r); });
        // The followers the application connects, in its order.
        QObject::connect(folder.get(), &VelmorFolder::switched, [this](bool check) {
            // One switched signal adds three entries, so a list of three means a single switch.
            // top() is read while the signal is being handled, which proves that the new folder is
            // already in place when followers hear of it.
            calls.push_back("store");
            calls.push_back(check ? "jobs+check" : "jobs");
            calls.push_back("places:" + folder->top().value_or("none"));
        });
        QObject::connect(
            folder.get(), &VelmorFolder::moved,
            [this](const std::string& a, const std::string& b) { calls.push_back("carry " + a + ">" + b); });
    }
    std::unique_ptr<VelmorFolder> folder;
    std::vector<std::string> calls;
    // An empty optional is a cancelled panel, the default for tests that don't pick anything.
    PanelRun panel = [](const PanelRequest&) { return std::optional<std::vector<std::string>>(); };
};

TEST_F(VelmorFolderTest, RefusesAFolderWithoutEngineAndKeepsTheCurrentOne) {
    const auto good = makeFolder(root + "/Good");
    ASSERT_TRUE(folder->use(good, true, std::nullopt));
    // The folder has data but no engine, so one of the two required parts is missing.
    std::filesystem::create_directories(root + "/Notes/data");
    // Drops the entries of the accepted use above, so that the list shows just what the refusal
    // causes.
    calls.clear();
    EXPECT_FALSE(folder->use(root + "/Notes", true, std::nullopt));
    EXPECT_EQ(folder->problem(), "Notes is not an Velmor folder: it needs engine/ and data/ inside.");
    EXPECT_EQ(folder->top(), good);
    EXPECT_TRUE(calls.empty());
    // engine as a plain file is refused too.
    std::ofstream(root + "/Notes/engine") << "x";
    EXPECT_FALSE(folder->use(root + "/Notes", true, std::nullopt));
}

TEST_F(VelmorFolderTest, RefusesAFolderOthersCanChange) {
    namespace fs = std::filesystem;
    const auto good = makeFolder(root + "/Good");
    ASSERT_TRUE(folder->use(good, true, std::nullopt));
    const std::string sentence =
        " is not safe to use: it belongs to another user, or other people can change it.";
    // Runs one refusal and checks that the good folder stays current and no follower is told.
    auto refused = [&](const std::string& open) {
        calls.clear();
        EXPECT_FALSE(folder->use(open, true, std::nullopt));
        EXPECT_EQ(folder->problem(), fs::path(open).filename().string() + sentence);
        EXPECT_EQ(folder->top(), good);
        EXPECT_TRUE(calls.empty());
    };
    // Write access for others on the top folder or on either required part is enough to refuse it.
    // The length of the part keeps the names apart: Open0, Open7 and Open5.
    for (const char* part : {"", "/engine", "/data"}) {
        SCOPED_TRACE(part);
        const auto open = makeFolder(root + "/Open" + std::to_string(std::string(part).size()));
        fs::permissions(open + part, fs::perms::others_write, fs::perm_options::add);
        refused(open);
    }
    // Group write counts as others only for a group that is not the user's own: one another
    // user can be in. Giving a folder to another group needs the rights to do so.
    const auto shared = makeFolder(root + "/Shared");
    fs::permissions(shared + "/data", fs::perms::group_write, fs::perm_options::add);
    // Where the process may not give the folder to another group, chown fails and this check is
    // passed over.
    if (::chown((shared + "/data").c_str(), ::geteuid(), 65534) == 0) refused(shared);

    // A link to the user's own closed folder is that folder.
    fs::create_directory_symlink(good, root + "/Link");
    EXPECT_FALSE(VelmorFolder::refusal(root + "/Link"));
}

TEST_F(VelmorFolderTest, UseStoresPathAndGrantAndRestartsServicesInOrder) {
    const auto good = makeFolder(root + "/Good");
    // The trailing /./ checks that the path is cleaned before it is stored and announced.
    ASSERT_TRUE(folder->use(good + "/./", true, std::nullopt));
    EXPECT_EQ(folder->top(), good);
    EXPECT_EQ(folder->data(), good + "/data");
    EXPECT_EQ(settings->value("velmorFolderPath").toString().toStdString(), good);
    EXPECT_EQ(settings->value("velmorFolderBookmark").toString().toStdString(), good);
    EXPECT_EQ(calls, (std::vector<std::string>{"store", "jobs+check", "places:" + good}));
    // Using the same folder again is accepted and restarts again.
    calls.clear();
    EXPECT_TRUE(folder->use(good, false, std::nullopt));
    // Three entries are one full round of followers, so the same folder is not skipped as
    // unchanged.
    EXPECT_EQ(calls.size(), 3u);
}

TEST_F(VelmorFolderTest, RestoreUsesTheSavedFolderAndCarriesGrantsWhenThePathDiffers) {
    const auto good = makeFolder(root + "/Good");
    settings->setValue("velmorFolderBookmark", QString::fromStdString(good));
    // The saved path differs from the bookmark, as after a folder was moved. The bookmark decides
    // which folder opens, and the old path serves to tell followers what to carry over.
    settings->setValue("velmorFolderPath", QString::fromStdString(root + "/Old"));
    folder->restore();
    EXPECT_EQ(folder->top(), good);
    ASSERT_FALSE(calls.empty());
    // The carry has to come before the switch, so that followers restart with their grants already
    // under the new path.
    EXPECT_EQ(calls.front(), "carry " + root + "/Old>" + good);
    EXPECT_EQ(settings->value("velmorFolderPath").toString().toStdString(), good);
}

TEST_F(VelmorFolderTest, RestoreWithoutSavedFolderOrWithAGoneFolder) {
    // With nothing saved, restore is silent; a saved folder that is gone leaves a problem sentence
    // instead.
    folder->restore();
    EXPECT_FALSE(folder->top());
    EXPECT_TRUE(calls.empty());
    settings->setValue("velmorFolderBookmark", QString::fromStdString(root + "/Gone"));
    folder->restore();
    EXPECT_FALSE(folder->top());
    EXPECT_EQ(folder->problem(), "Gone is not an Velmor folder: it needs engine/ and data/ inside.");
}

TEST_F(VelmorFolderTest, DemoComesAndGoesWithoutTouchingTheSavedFolder) {
    const auto demo = makeFolder(root + "/support/Zazo");
    folder->useDemo(demo);
    EXPECT_TRUE(folder->isDemo());
    EXPECT_EQ(calls, (std::vector<std::string>{"store", "jobs", "places:" + demo}));
    // The demo must not be written to the settings, or it would replace the user's own choice at
    // the next start.
    EXPECT_FALSE(settings->contains("velmorFolderPath"));
    calls.clear();
    folder->leaveDemo();
    EXPECT_FALSE(folder->isDemo());
    EXPECT_FALSE(folder->top());
    EXPECT_FALSE(folder->data());
    EXPECT_EQ(calls, (std::vector<std::string>{"store", "jobs", "places:none"}));
    calls.clear();
    folder->leaveDemo();  // not in the demo: nothing
    EXPECT_TRUE(calls.empty());

    const auto good = makeFolder(root + "/Good");
    folder->use(good, true, std::nullopt);
    folder->useDemo(demo);
    folder->leaveDemo();
    // The folder used before the demo comes back without being chosen again.
    EXPECT_EQ(folder->top(), good);
}

TEST_F(VelmorFolderTest, LeavingTheDemoForASavedFolderThatIsGoneEndsWithNoFolder) {
    const auto gone = makeFolder(root + "/Gone");
    ASSERT_TRUE(folder->use(gone, true, std::nullopt));
    const auto demo = makeFolder(root + "/support/Zazo");
    folder->useDemo(demo);
    // The saved folder vanishes while the demo is open, so leaving has nowhere to return to.
    std::filesystem::remove_all(gone);
    calls.clear();
    folder->leaveDemo();
    // One consistent state: no folder, the refusal line, and every service moved off the demo.
    EXPECT_FALSE(folder->isDemo());
    EXPECT_FALSE(folder->top());
    EXPECT_EQ(folder->problem(), "Gone is not an Velmor folder: it needs engine/ and data/ inside.");
    EXPECT_EQ(calls, (std::vector<std::string>{"store", "jobs", "places:none"}));
}

TEST_F(VelmorFolderTest, ChooseStartsInHomeVelmorAndUsesThePick) {
    // The panel opens in the home folder until a Velmor folder exists there.
    EXPECT_EQ(folder->chooseStart(), home);
    std::filesystem::create_directories(home + "/Velmor");
    EXPECT_EQ(folder->chooseStart(), home + "/Velmor");
    const auto good = makeFolder(root + "/Good");
    PanelRequest seen;
    // The return type is spelled out because the body returns a plain vector, which would
    // otherwise be deduced as the type.
    panel = [&](const PanelRequest& r) -> std::optional<std::vector<std::string>> {
        seen = r;
        return std::vector<std::string>{good};
    };
    folder->choose();
    EXPECT_EQ(seen.prompt, "Use This Folder");
    EXPECT_FALSE(seen.multiple);
    EXPECT_EQ(folder->top(), good);
    panel = [](const PanelRequest&) { return std::optional<std::vector<std::string>>(); };
    folder->choose();  // cancelled
    EXPECT_EQ(folder->top(), good);
}

}  // namespace
}  // namespace velmor
