/*
 * Checks the list of repositories and repository folders that the user lets the application see.
 * The places are read from config.json in the current folder, while the grants come from picks in
 * the file panel and are kept in the settings, so being listed does not make a place granted.
 * Adding and removing change both sides, and the runner is handed resolved paths. The fixture
 * links the parts as the application would: a folder switch reloads the places, a replaced panel
 * gives the picks, and a fake watch and clock control when hand edits are noticed.
 */
#include "Velmor/folder/VelmorPlaces.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTest>
#include <nlohmann/json.hpp>

#include "Velmor/core/FakeClock.h"
#include "Velmor/folder/VelmorConfig.h"
#include "Velmor/folder/VelmorFolder.h"
#include "Velmor/runner/GrantPlaces.h"
#include "Velmor/runner/VelmorGrants.h"
#include "platform/watch/FakeFileWatch.h"
#include "tests/app/folder/FolderFixture.h"
#include "tests/support/DirectConfigFile.h"
#include "tests/support/WaitFor.h"

namespace velmor {
namespace {

using nlohmann::json;

// Direct access plus a settable own-write record.
class RecordingConfigFile : public DirectConfigFile {
public:
    // Reports a write as the application's own for the one path a test has set, so other files
    // count as edited by hand.
    std::optional<OwnWrite> ownWrite(const std::string& path) override {
        if (path == ownPath) return own;
        return std::nullopt;
    }
    std::optional<std::string> update(const std::string& path, bool direct, const Edit& edit,
                                      Completion done) override {
        // Returning here leaves the file untouched and never calls done, so the caller learns of
        // the refusal from the return value alone.
        if (refusal) return refusal;
        return DirectConfigFile::update(path, direct, edit, std::move(done));
    }
    std::string ownPath;
    std::optional<OwnWrite> own;
    // Every write is refused with this sentence, as the runner's setting verb may refuse one.
    std::optional<std::string> refusal;
};

class VelmorPlacesTest : public test::FolderFixture {
protected:
    void SetUp() override {
        FolderFixture::SetUp();
        user = makeFolder(root + "/User");
        folder = std::make_unique<VelmorFolder>(settings.get(), root + "/support", home, PanelRun{});
        auto w = std::make_unique<FakeFileWatch>();
        // The raw pointer is taken before ownership moves to places, and it stays usable as long
        // as places lives.
        watch = w.get();
        config = std::make_unique<VelmorConfig>(folder.get(), &files, nullptr);
        places = std::make_unique<VelmorPlaces>(
            folder.get(), settings.get(), &files, *config, home, std::move(w),
            [this](const PanelRequest& r) { return panel(r); }, &timers);
        // Connected before the folder is used, so that the first switch already loads the places.
        QObject::connect(folder.get(), &VelmorFolder::switched, places.get(), &VelmorPlaces::reload);
        // Used with false here: after a visit to the demo this folder does not come back, which
        // the test of refused adds relies on.
        ASSERT_TRUE(folder->use(user, false, std::nullopt));
    }
    // Reloads directly, so tests of the content need neither the watch nor the clock.
    void setConfig(const std::string& text) {
        write(user + "/data/config.json", text);
        places->reload();
    }
    // An id is the kind, a colon and the path as written in the config, which shows order and kind
    // in one comparison.
    std::vector<std::string> writtenForms() const {
        std::vector<std::string> out;
        for (const auto& p : places->places()) out.push_back(p.id());
        return out;
    }
    void answerPanel(std::vector<std::string> picks) {
        // The picks are captured by value because the panel runs later, after the argument is
        // gone. The request is kept so that a test can check its wording.
        panel = [this, picks](const PanelRequest& r) -> std::optional<std::vector<std::string>> {
            lastPanel = r;
            return picks;
        };
    }

    std::string user;
    RecordingConfigFile files;
    std::unique_ptr<VelmorFolder> folder;
    FakeClock timers;
    std::unique_ptr<VelmorConfig> config;
    PanelRun panel = [](const PanelRequest&) { return std::optional<std::vector<std::string>>(); };
    // Members are destroyed in reverse order, so places goes before the panel, config, clock,
    // folder and files it was given. Keep it below them.
    std::unique_ptr<VelmorPlaces> places;
    FakeFileWatch* watch = nullptr;
    PanelRequest lastPanel;
};

TEST_F(VelmorPlacesTest, ListsFoldersBeforeReposWithTheReadingRules) {
    std::filesystem::create_directories(home + "/Code");
    setConfig(
        R"({"repos": ["/srv/app", 3, "", "  \t"], "repos_folders": ["~", "~/Code", " ~/Code", "/Volumes/Work"]})");
    // Folders come first although the file names repos first. The number, the empty string and the
    // blank one are dropped, but a leading space is kept as part of the path.
    EXPECT_EQ(writtenForms(), (std::vector<std::string>{"folder:~", "folder:~/Code", "folder: ~/Code",
                                                        "folder:/Volumes/Work", "repo:/srv/app"}));
    const auto& list = places->places();
    EXPECT_EQ(list[0].path, home);
    EXPECT_EQ(list[1].path, home + "/Code");
    EXPECT_TRUE(list[1].exists);
    EXPECT_FALSE(list[1].granted);
    // With the space in front, the tilde is not at the start and is not replaced by the home
    // folder, so the path does not exist.
    EXPECT_EQ(list[2].path, " ~/Code");
    EXPECT_FALSE(list[2].exists);
}

TEST_F(VelmorPlacesTest, WrittenFormsOfPaths) {
    EXPECT_EQ(VelmorPlaces::written("/home/ann", "/home/ann"), "~");
    EXPECT_EQ(VelmorPlaces::written("/home/ann/Code/", "/home/ann"), "~/Code");
    // Sharing the letters of /home/ann is not enough: the match has to end at a path separator.
    EXPECT_EQ(VelmorPlaces::written("/home/ann2", "/home/ann"), "/home/ann2");
    EXPECT_EQ(VelmorPlaces::written("/srv/x", "/home/ann"), "/srv/x");
}

TEST_F(VelmorPlacesTest, AddSortsReposFromFoldersKeepsGrantsAndDoesNotDuplicate) {
    std::filesystem::create_directories(home + "/Code");
    // The .git folder is what makes this pick a repository; Code has none and counts as a folder
    // of repositories.
    std::filesystem::create_directories(home + "/one/.git");
    setConfig("{\n  \"week_ends\": \"friday\",\n  \"repos_folders\": [\"~/Code\", 7]\n}\n");
    answerPanel({home + "/Code", home + "/one"});
    places->add();
    EXPECT_EQ(lastPanel.prompt, "Let Velmor See These");
    EXPECT_TRUE(lastPanel.multiple);
    // Code was listed already and is not repeated. The 7 is no usable place, yet it stays in the
    // file, because an add must not lose what someone else wrote there.
    EXPECT_EQ(read(user + "/data/config.json"),
              "{\n  \"week_ends\": \"friday\",\n  \"repos_folders\": [\n    \"~/Code\",\n    7\n  ],\n"
              "  \"repos\": [\n    \"~/one\"\n  ]\n}\n");
    EXPECT_FALSE(places->problem());
    ASSERT_EQ(places->places().size(), 2u);
    EXPECT_TRUE(places->places()[0].granted);
    EXPECT_TRUE(places->places()[1].granted);
    EXPECT_TRUE(places->held().count(home + "/Code"));
    // Kept across a restart (the grant is stored in the settings file).
    settings->sync();
    QSettings reread(settings->fileName(), QSettings::IniFormat);
    // Built anew over the same settings file to stand for the next start. It gets no watch and no
    // panel, so the grants can come from nowhere but the settings.
    VelmorPlaces again(folder.get(), &reread, &files, *config, home, nullptr, PanelRun{});
    again.reload();
    EXPECT_TRUE(again.places()[0].granted);
    EXPECT_TRUE(again.places()[1].granted);
}

TEST_F(VelmorPlacesTest, AddIsRefusedInTheDemoAndWithoutAFolderAndWhenTheChangeFails) {
    answerPanel({home});
    files.refusal = "The helper is not installed. Install it, then try again.";
    places->add();
    EXPECT_EQ(places->problem(), files.refusal);
    // The pick was made but the config could not be changed, so no grant may stay behind for a
    // place that is not listed.
    EXPECT_TRUE(places->held().empty());

    folder->useDemo(makeFolder(root + "/support/Zazo"));
    places->add();
    EXPECT_EQ(places->problem(), "This is Zazo's made-up folder: folders are added to your own.");
    folder->leaveDemo();
    places->add();
    // Leaving the demo ends with no folder here, since SetUp used the user's folder with false.
    EXPECT_EQ(places->problem(), "Choose your Velmor folder first.");
}

TEST_F(VelmorPlacesTest, AllowAcceptsTheFolderOrAParentAndRefusesASibling) {
    std::filesystem::create_directories(home + "/Code/app");
    std::filesystem::create_directories(home + "/Other");
    setConfig(R"({"repos": ["~/Code/app"]})");
    // Taken as a copy, because the list is rebuilt when a grant changes and the place is used
    // again afterwards.
    const auto place = places->places().at(0);
    EXPECT_FALSE(place.granted);
    EXPECT_EQ(places->ungrantedPlace(std::string("app"))->id(), "repo:~/Code/app");

    // Other lies beside app's parent and does not contain app, so granting it would not open the
    // place asked for.
    answerPanel({home + "/Other"});
    places->allow(place);
    EXPECT_EQ(lastPanel.message, "Allow Velmor to see ~/Code/app. Click Allow without changing folders.");
    EXPECT_EQ(places->problem(), "That was Other, not app: nothing changed.");
    EXPECT_TRUE(places->held().empty());

    answerPanel({home + "/Code"});
    places->allow(place);
    // The grant is stored for the folder that was picked, the parent, and app counts as granted
    // because it lies inside.
    EXPECT_TRUE(places->held().count(home + "/Code"));
    EXPECT_TRUE(places->places().at(0).granted);
    EXPECT_FALSE(places->ungrantedPlace(std::nullopt));
}

TEST_F(VelmorPlacesTest, RemoveForgetsGrantsReachedThroughLinks) {
    std::filesystem::create_directories(home + "/Code");
    std::filesystem::create_directory_symlink(home + "/Code", home + "/CodeLink");
    setConfig(R"({"repos_folders": ["~/Code", "~/Code"], "other": 1})");
    answerPanel({home + "/Code", home + "/CodeLink"});
    places->add();
    // Grants are held under the path as picked, so the folder and the link to it count as two.
    ASSERT_EQ(places->held().size(), 2u);
    places->remove(places->places().at(0));
    // Both grants lead to the same real folder. If the link's grant stayed, the removed folder
    // could still be reached through it.
    EXPECT_TRUE(places->held().empty());
    ASSERT_EQ(places->places().size(), 1u);
    EXPECT_FALSE(places->places()[0].granted);  // the link's grant went with the folder
    // Both copies of ~/Code are gone from the file, while the link remains as a listed place
    // without a grant.
    EXPECT_EQ(json::parse(read(user + "/data/config.json"))["repos_folders"], json({"~/CodeLink"}));
    VelmorPlaces again(folder.get(), settings.get(), &files, *config, home, nullptr, PanelRun{});
    again.reload();
    // A fresh object reading the same settings confirms that the grants were removed from storage
    // and not just from memory.
    EXPECT_TRUE(again.held().empty());
}

TEST_F(VelmorPlacesTest, CoveredCountsTheUsersFolderGrantedByUserDoesNot) {
    EXPECT_TRUE(places->covered(user + "/data/x"));
    // The user's own folder is covered without a pick in the panel, so the two questions need
    // separate answers.
    EXPECT_FALSE(places->grantedByUser(user + "/data/x"));
    // Userx begins with the same letters as User but is a different folder.
    EXPECT_FALSE(places->covered(root + "/Userx"));
}

TEST_F(VelmorPlacesTest, GrantsHandTheRunnerOnlyWhatTheUserChoseResolved) {
    // config.json and the data folder are both writable by the AI: a link in the data folder to
    // a private folder, listed as a repo, must not turn into a grant.
    std::filesystem::create_directories(home + "/Private");
    std::filesystem::create_directory_symlink(home + "/Private", user + "/data/escape");
    std::filesystem::create_directories(user + "/data/inside");
    std::filesystem::create_directories(home + "/Code/shop");
    // This link leads into the granted Code folder, so unlike the one to Private it may be handed
    // on, as the folder it resolves to.
    std::filesystem::create_directory_symlink(home + "/Code/shop", home + "/ShopLink");
    setConfig(R"({"repos_folders": ["~/Code"]})");
    answerPanel({home + "/Code"});
    places->add();
    // Writing the config by hand adds three repos without any pick. The grant for Code from the
    // panel is still the one the user gave.
    setConfig(R"({"repos_folders": ["~/Code"], "repos": [")" + user + R"(/data/escape", ")" + user +
              R"(/data/inside", "~/ShopLink"]})");

    VelmorGrants grants(
        *settings,
        {.folder = [this] { return grantFolder(*folder); }, .log = [](const std::string&) {}, .home = home});
    followPlaces(grants, *places);
    auto flags = grants.flags();
    ASSERT_EQ(flags.size(), 2u);
    const json sent = json::parse(flags[1]);
    // The runner gets resolved paths, so the expected value is resolved as well in case the
    // temporary root is itself reached through a link.
    const std::string code = std::filesystem::canonical(home + "/Code").string();
    EXPECT_EQ(sent["repos_folders"], json({code}));
    // Neither escape nor inside is sent: the first resolves to Private, which was never picked,
    // and the second lies in the user's folder, which does not count as a pick.
    EXPECT_EQ(sent["repos"], json({code + "/shop"}));
}

// What hears of a new place may start a run at once (the first summary of a new project): the
// run hands the place on already.
TEST_F(VelmorPlacesTest, ARunStartedOnANewPlaceHandsItsGrantOn) {
    std::filesystem::create_directories(home + "/Code");
    VelmorGrants grants(
        *settings,
        {.folder = [this] { return grantFolder(*folder); }, .log = [](const std::string&) {}, .home = home});
    followPlaces(grants, *places);
    std::vector<json> handed;
    // The flags are read inside the signal handler, the earliest moment a follower could start a
    // run. Grants that were updated after the signal would be missing here.
    QObject::connect(places.get(), &VelmorPlaces::placesChanged,
                     [&] { handed.push_back(json::parse(grants.flags().at(1))); });
    answerPanel({home + "/Code"});
    places->add();
    ASSERT_FALSE(handed.empty());
    // The last signal is compared, so an add may announce itself more than once.
    EXPECT_EQ(handed.back()["repos_folders"], json({std::filesystem::canonical(home + "/Code").string()}));
}

TEST_F(VelmorPlacesTest, UnusableConfigShowsItsLineAndClearsItselfWhenFixed) {
    setConfig("{not json");
    EXPECT_EQ(places->problem(),
              "config.json is not valid JSON: the folders in it cannot be shown or used until it is fixed.");
    setConfig("{}");
    EXPECT_FALSE(places->problem());
    std::filesystem::remove(user + "/data/config.json");
    places->reload();
    // A missing config.json simply means no places and is not reported, unlike one that cannot be
    // parsed.
    EXPECT_FALSE(places->problem());
}

TEST_F(VelmorPlacesTest, ScanSortsSkipsHiddenAndSetsClashesAside) {
    for (auto d : {"A/beta", "A/Alpha", "A/.hidden", "A/app", "B/app", "B/solo"}) {
        std::filesystem::create_directories(root + "/" + d);
    }
    write(root + "/A/notes.txt", "x");
    std::filesystem::create_directories(root + "/A/User");  // same name as the user's folder, other path
    // The root is listed as well, so A and B are both places and finds of the scan. B/solo is
    // listed on its own and also found through B, and Missing does not exist.
    setConfig(R"({"repos_folders": [")" + root + R"(/A", ")" + root + R"(/B", ")" + root +
              R"("], "repos": [")" + root + R"(/B/solo", ")" + root + R"(/Missing"]})");
    answerPanel({root + "/A", root + "/B", root});
    places->add();
    auto scan = places->scan();
    std::vector<std::string> names, left;
    for (auto& r : scan.repos) names.push_back(r.name);
    for (auto& r : scan.leftOut) left.push_back(r.path);
    // A: Alpha, app, beta, User; B: app (left out), solo; root: A, B, home (User is the user's folder).
    EXPECT_EQ(names, (std::vector<std::string>{"Alpha", "app", "beta", "User", "solo", "A", "B", "home"}));
    EXPECT_EQ(left, (std::vector<std::string>{root + "/B/app"}));
    // A name leads to one path, the one the scan kept, so a clash cannot open the wrong folder.
    EXPECT_EQ(places->repoURL("app"), root + "/A/app");
    EXPECT_FALSE(places->repoURL("nothing"));
}

TEST_F(VelmorPlacesTest, WatchesTheDataFolderAndConfigAndDebouncesHandEdits) {
    setConfig(R"({"repos": []})");
    EXPECT_EQ(watch->paths, (std::vector<std::string>{user + "/data", user + "/data/config.json"}));
    const int before = places->revision();
    // Edits come at 0, 0.1 and 0.2 seconds, and the clock then stands at 0.3. The wait of 0.3
    // seconds counts from the last edit, so the reload is due at 0.5: at 0.499 nothing has
    // happened, and one millisecond later it has.
    for (int i = 0; i < 3; ++i) {
        watch->fire(user + "/data/config.json");
        timers.advance(0.1);
    }
    timers.advance(0.199);
    EXPECT_EQ(places->revision(), before);  // each edit restarted the wait
    timers.advance(0.001);
    EXPECT_EQ(places->revision(), before + 1);

    // The application's own write (same bytes, within the window) is ignored; other bytes are not.
    files.ownPath = user + "/data/config.json";
    // The window ends two seconds ahead on the real steady clock. Advancing the fake timers by a
    // second does not use it up.
    files.own = ConfigFileAccess::OwnWrite{read(files.ownPath),
                                           std::chrono::steady_clock::now() + std::chrono::seconds(2)};
    watch->fire(files.ownPath);
    timers.advance(1);
    EXPECT_EQ(places->revision(), before + 1);
    // The window is still open, but the bytes differ from the recorded write, so this must count
    // as a hand edit.
    write(files.ownPath, R"({"repos": ["x"]})");
    watch->fire(files.ownPath);
    timers.advance(1);
    EXPECT_EQ(places->revision(), before + 2);
}

TEST_F(VelmorPlacesTest, RealWatcherSeesAHandEdit) {
    VelmorPlaces real(folder.get(), settings.get(), &files, *config, home, makeFileWatch(), PanelRun{});
    // The file has to exist before the reload, so that the change below is an edit to a file
    // already being watched.
    write(user + "/data/config.json", "{}");
    real.reload();
    const int before = real.revision();
    write(user + "/data/config.json", R"({"repos": ["/srv"]})");
    // The limit is generous because real file events may be slow on a busy machine; the wait ends
    // as soon as the revision changes.
    VELMOR_WAIT_TRUE(real.revision() != before, 30000);
    // One edit gives one reload, even if the system reports the write in several events.
    EXPECT_EQ(real.revision(), before + 1);
    ASSERT_EQ(real.places().size(), 1u);
}

}  // namespace
}  // namespace velmor
