/*
 * Checks how the helper's folder is derived from a data folder and a socket path, and how the list
 * of denied places is built from three roots. The folder's name stands for the socket path with
 * links in its folder resolved, so two routes to one socket give one name. The last test ties this
 * to the Places module, which works out the same paths from an environment.
 */
#include <gtest/gtest.h>
#include <filesystem>
#include <regex>

#include "platform/places/Places.h"
#include "shared/link/HelperPlaces.h"
#include "tests/shared/link/LinkTestSupport.h"

namespace velmor {
namespace {

TEST(HelperPlaces, SameSocketThroughALinkGivesTheSameFolder) {
    test::TempFolder dir;
    std::filesystem::create_directory(dir / "run");
    std::filesystem::create_directory_symlink(dir / "run", dir / "alias");
    std::string data = dir / "data";
    std::string direct = HelperPlaces::helperFolder(data, (dir / "run") + "/velmor-helper.sock");
    std::string linked = HelperPlaces::helperFolder(data, (dir / "alias") + "/velmor-helper.sock");
    EXPECT_EQ(direct, linked);
    // The socket's file name counts too, not its folder alone.
    EXPECT_NE(direct, HelperPlaces::helperFolder(data, (dir / "run") + "/other.sock"));
}

TEST(HelperPlaces, FolderNameIsEightLowercaseHex) {
    for (const char* socket :
         {"/no/such/folder/velmor-helper.sock", "/velmor-helper.sock", "relative.sock"}) {
        std::string folder = HelperPlaces::helperFolder("/no/such/data/velmor", socket);
        EXPECT_TRUE(std::regex_match(folder, std::regex("/no/such/data/velmor/helper/[0-9a-f]{8}")))
            << folder;
    }
    // A folder that cannot be resolved leaves the path as given instead of failing.
    EXPECT_EQ(HelperPlaces::canonicalSocketPath("/no/such/x.sock"), "/no/such/x.sock");
}

TEST(HelperPlaces, DeniedListsTheLinuxClosedPlacesInOrder) {
    test::TempFolder dir;
    std::filesystem::create_directory(dir / "run");
    std::filesystem::create_directory_symlink(dir / "run", dir / "runlink");
    HelperPlaces::Roots roots{(dir / "data"), dir / "config", (dir / "runlink")};
    auto denied = HelperPlaces::denied(roots);
    // The temporary folder may itself lie behind a link, so the expected path is resolved as well.
    std::string real = std::filesystem::canonical(dir.path()).string();
    ASSERT_EQ(denied.size(), 4u);
    // The roots name runlink and the expectation names run; they agree because helperFolder
    // resolves the link.
    EXPECT_EQ(denied[0], HelperPlaces::helperFolder(dir / "data", (dir / "run") + "/velmor-helper.sock"));
    EXPECT_EQ(denied[1], real + "/run");
    EXPECT_EQ(denied[2], dir / "data");  // missing: as given
    EXPECT_EQ(denied[3], dir / "config");

    HelperPlaces::Roots none{"/none/data", "/none/config", "/none/run"};
    EXPECT_EQ(HelperPlaces::denied(none).size(), 4u);
}

TEST(HelperPlaces, AgreesWithThePlacesModule) {
    PlacesEnvironment env;
    env.home = "/home/someone";
    env.uid = 4321;
    env.xdgDataHome = "/nowhere/share";
    env.xdgConfigHome = "/nowhere/config";
    Places places(env);
    const std::string folder = HelperPlaces::helperFolder(places.appData(), places.helperSocket());
    EXPECT_EQ(folder.rfind("/nowhere/share/velmor/helper/", 0), 0u) << folder;
    auto denied = HelperPlaces::denied(
        HelperPlaces::Roots{places.appData(), places.settingsDir(), places.runtimeDir()});
    // denied builds the socket path from the runtime root by itself; equal names show that it
    // lands on the socket Places gives.
    EXPECT_EQ(denied[0], folder);
    EXPECT_EQ(denied[2], "/nowhere/share/velmor");
    EXPECT_EQ(denied[3], "/nowhere/config/velmor");
}

}  // namespace
}  // namespace velmor
