/*
 * Checks VelmorGrants, which keeps a copy of the granted settings for each top folder, compares it
 * with that folder's config.json and builds the --grants argument from it. GrantsFixture lays out
 * a small home folder on disk, because the path rules look at real folders and links. The current
 * folder and the log are reached through callbacks, so a test switches folders by changing folder
 * and counts messages in logged.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <QSettings>
#include <QTemporaryDir>
#include <fstream>

#include "Velmor/runner/VelmorGrants.h"

namespace velmor {
namespace {

struct GrantsFixture {
    QTemporaryDir dir;
    std::string root = dir.path().toStdString();
    std::string home = root + "/home";
    QSettings settings{dir.filePath("Velmor.conf"), QSettings::IniFormat};
    VelmorGrants::Folder folder;
    std::vector<std::string> logged;
    std::unique_ptr<VelmorGrants> grants;

    GrantsFixture() {
        // Parents come before their children, since mkdir creates one level at a time.
        for (const auto& d : {home, home + "/Velmor", home + "/Velmor/data", home + "/Library",
                              home + "/Library/x", home + "/.hidden", home + "/.hidden/inner", home + "/Code",
                              home + "/Code/app", root + "/other"}) {
            ::mkdir(d.c_str(), 0700);
        }
        folder = {home + "/Velmor", home + "/Velmor/data", false};
        VelmorGrants::Deps d;
        // Reads the member at call time, so later changes to folder.top or folder.isDemo take
        // effect without a new VelmorGrants.
        d.folder = [this] { return folder; };
        d.log = [this](const std::string& t) { logged.push_back(t); };
        d.home = home;
        grants = std::make_unique<VelmorGrants>(settings, d);
    }
};

// Refused are the root, the home folder, a folder that contains it, and what lies in Library or
// under a hidden folder.
TEST(VelmorGrants, PassableFolders) {
    GrantsFixture f;
    for (const auto& p : {std::string("/"), f.home, f.root, f.home + "/Library", f.home + "/Library/x",
                          f.home + "/.hidden/inner"}) {
        EXPECT_FALSE(f.grants->passable(p)) << p;
    }
    EXPECT_TRUE(f.grants->passable(f.home + "/Code/app"));
    EXPECT_TRUE(f.grants->passable(f.root + "/other"));
    // The link's own path would pass; it is refused because its target is the home folder.
    const std::string link = f.root + "/to-home";
    ASSERT_EQ(::symlink(f.home.c_str(), link.c_str()), 0);
    EXPECT_FALSE(f.grants->passable(link));
}

TEST(VelmorGrants, CopySetAndDifferences) {
    GrantsFixture f;
    EXPECT_FALSE(f.grants->value("repos_depth"));
    EXPECT_EQ(f.logged.size(), 1u);  // the fresh start is logged once
    f.grants->set("repos_depth", nlohmann::json(3));
    f.grants->set("read_calendar", nlohmann::json(true));
    f.grants->set("not_a_grant", nlohmann::json(1));
    EXPECT_EQ(f.grants->value("repos_depth"), nlohmann::json(3));
    // Setting null removes a grant, so value() is empty afterwards.
    f.grants->set("read_calendar", nlohmann::json(nullptr));
    EXPECT_FALSE(f.grants->value("read_calendar"));
    EXPECT_EQ(f.logged.size(), 1u);

    // The temporary stream closes at the end of this statement, so the file is complete for the
    // next call. A null in it counts as absent, and memory_code is therefore no difference.
    std::ofstream(f.home + "/Velmor/data/config.json") << R"({"read_sessions": true, "memory_code": null})";
    EXPECT_EQ(f.grants->differences(), (std::vector<std::string>{"repos_depth", "read_sessions"}));
    // The file replaces the copy and is not merged into it: repos_depth is missing from the file
    // and disappears.
    f.grants->takeFromFile();
    EXPECT_TRUE(f.grants->differences().empty());
    EXPECT_FALSE(f.grants->value("repos_depth"));

    f.folder.isDemo = true;
    f.grants->set("repos_depth", nlohmann::json(9));
    EXPECT_FALSE(f.grants->value("repos_depth"));
}

TEST(VelmorGrants, CarryMovesTheCopyUnlessTheNewPathHasOne) {
    GrantsFixture f;
    f.grants->set("repos_depth", nlohmann::json(2));
    const std::string moved = f.root + "/moved";
    // carry() takes both paths explicitly and runs before folder.top changes; the value is then
    // found under the new path.
    f.grants->carry(f.folder.top.value(), moved);
    f.folder.top = moved;
    EXPECT_EQ(f.grants->value("repos_depth"), nlohmann::json(2));
    auto logged = f.logged.size();
    f.grants->carry(f.home + "/elsewhere", moved);
    EXPECT_EQ(f.logged.size(), logged);
}

TEST(VelmorGrants, FlagsCarryOnlyGrantedPassableFolders) {
    GrantsFixture f;
    f.grants->set("read_sessions", nlohmann::json(false));
    // Two of six places survive. The second repeats the first but for its slash, Code is not
    // granted, Library/x is not passable, and gone was never created. The third value of a row
    // decides between repos and repos_folders.
    f.grants->setPlaces({{f.home + "/Code/app", true, true, true},
                         {f.home + "/Code/app/", true, true, true},
                         {f.home + "/Code", true, false, false},
                         {f.home + "/Library/x", true, false, true},
                         {f.root + "/other", true, false, true},
                         {f.root + "/gone", false, false, true}});
    auto flags = f.grants->flags();
    ASSERT_EQ(flags.size(), 2u);
    EXPECT_EQ(flags[0], "--grants");
    auto object = nlohmann::json::parse(flags[1]);
    EXPECT_EQ(object["repos"], nlohmann::json::array({f.home + "/Code/app"}));
    EXPECT_EQ(object["repos_folders"], nlohmann::json::array({f.root + "/other"}));
    // A refused grant is sent as false, unlike one set to null, which is removed.
    EXPECT_EQ(object["read_sessions"], false);
    EXPECT_EQ(flags[1].find("\\/"), std::string::npos);
}

}  // namespace
}  // namespace velmor
