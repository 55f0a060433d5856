/*
 * Checks where Places puts Velmor's folders for a given environment and how it creates them. Most
 * tests fill a PlacesEnvironment by hand with paths under a temporary root, so the results do not
 * depend on the account running them; the last one reads the real process instead. The runtime
 * folder and ensure() are tested against real folders, modes and links on disk.
 */
#include "platform/places/Places.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

namespace fs = std::filesystem;
using namespace velmor;

namespace {

// Gives each test its own root with a home inside it, and removes the whole tree afterwards.
class PlacesTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A writable array, because mkdtemp() replaces the X characters in place.
        char tmpl[] = "/tmp/velmor-places-XXXXXX";
        root = ::mkdtemp(tmpl);
        home = root + "/home/me";
        fs::create_directories(home);
    }
    void TearDown() override { fs::remove_all(root); }

    // Leaves the XDG variables unset, so a test starts from the defaults and sets only what it is
    // about.
    PlacesEnvironment env() const {
        PlacesEnvironment e;
        e.home = home;
        e.uid = ::geteuid();
        return e;
    }
    // Uses lstat(), so a link reports on itself and not on its target. The mask drops the file
    // type bits, and a path that does not exist gives 0 from the zeroed struct.
    static unsigned mode(const std::string& p) {
        struct stat st {};
        ::lstat(p.c_str(), &st);
        return st.st_mode & 07777;
    }

    std::string root, home;
};

}  // namespace

TEST_F(PlacesTest, XdgDefaultsHangFromHome) {
    PlacesEnvironment e = env();
    e.uid = 999999;  // no /run/user entry for this id
    Places p(e);
    EXPECT_EQ(p.appData(), home + "/.local/share/velmor");
    EXPECT_EQ(p.appScripts(), home + "/.local/share/velmor/scripts");
    EXPECT_EQ(p.logsDir(), home + "/.local/state/velmor/logs");
    EXPECT_EQ(p.settingsFile(), home + "/.config/velmor/Velmor.conf");
    EXPECT_EQ(p.cacheDir(), home + "/.cache/velmor");
    EXPECT_EQ(p.holdRoot(), home + "/.local/share/velmor-held-pushes");
    EXPECT_EQ(p.runtimeDir(), home + "/.local/state/velmor/run/velmor");
    EXPECT_EQ(p.hookSocket(), home + "/.local/state/velmor/run/velmor/velmor.sock");
}

TEST_F(PlacesTest, XdgVariablesWinWhenAbsolute) {
    PlacesEnvironment e = env();
    // The trailing slash must not show up as a double slash in the result.
    e.xdgDataHome = root + "/data/";
    e.xdgStateHome = root + "/state";
    e.xdgConfigHome = root + "/config";
    e.xdgCacheHome = root + "/cache";
    Places p(e);
    EXPECT_EQ(p.appData(), root + "/data/velmor");
    EXPECT_EQ(p.logsDir(), root + "/state/velmor/logs");
    EXPECT_EQ(p.settingsDir(), root + "/config/velmor");
    EXPECT_EQ(p.cacheDir(), root + "/cache/velmor");
    // The anchor is the base folder that a path hangs from, here the state folder and not the logs
    // folder. A path under none of the bases gives an empty string.
    EXPECT_EQ(p.anchorOf(p.logsDir()), root + "/state");
    EXPECT_EQ(p.anchorOf("/etc/passwd"), "");
}

TEST_F(PlacesTest, RuntimeFolderNeedsOwnerAndMode0700) {
    std::string runtime = root + "/runtime";
    ::mkdir(runtime.c_str(), 0755);
    PlacesEnvironment e = env();
    e.uid = ::geteuid();
    e.xdgRuntimeDir = runtime;
    // Wrong mode: skipped in favour of the next candidate.
    auto first = Places(e).runtimeCandidates().front();
    EXPECT_NE(first, runtime + "/velmor");
    ::chmod(runtime.c_str(), 0700);
    // Only the mode has changed since the check above, so the mode alone decided it.
    EXPECT_EQ(Places(e).runtimeDir(), runtime + "/velmor");
    e.debugBuild = true;
    EXPECT_EQ(Places(e).runtimeDir(), runtime + "/velmor.debug");
    // A link to a good folder does not qualify.
    fs::create_directory_symlink(runtime, root + "/runtime-link");
    e.debugBuild = false;
    e.xdgRuntimeDir = root + "/runtime-link";
    // The target has the right owner and mode by now, so being a link is the only reason left to
    // pass it over.
    EXPECT_NE(Places(e).runtimeDir(), root + "/runtime-link/velmor");
    // The home fallback is always the last candidate.
    EXPECT_EQ(Places(e).runtimeCandidates().back(), home + "/.local/state/velmor/run/velmor");
}

TEST_F(PlacesTest, RuntimeFolderOfAnotherUserIsSkipped) {
    if (::geteuid() != 0) GTEST_SKIP() << "changing a folder's owner needs root";
    std::string runtime = root + "/runtime";
    ::mkdir(runtime.c_str(), 0700);
    // Mode 0700 is already right, which leaves the owner as the one thing wrong. ASSERT, because
    // without the change of owner the check below would mean nothing.
    ASSERT_EQ(::chown(runtime.c_str(), 65534, 65534), 0);
    PlacesEnvironment e = env();
    e.xdgRuntimeDir = runtime;
    EXPECT_NE(Places(e).runtimeDir(), runtime + "/velmor");
}

TEST_F(PlacesTest, EnsureMakesEveryPlacePrivateAndRefusesLinks) {
    Places p(env());
    for (const auto& dir : {p.logsDir(), p.appScripts(), p.cacheDir(), p.settingsDir()}) {
        ASSERT_TRUE(p.ensure(dir)) << p.ensure(dir).toString();
        EXPECT_EQ(mode(dir), 0700u) << dir;
    }
    // The loop above has already made this folder, so it must go before a link can take its place.
    fs::remove_all(home + "/.cache");
    fs::create_directories(root + "/elsewhere");
    fs::create_directory_symlink(root + "/elsewhere", home + "/.cache");
    EXPECT_EQ(p.ensure(p.cacheDir()).code(), Status::Code::Denied);
    // Refusing is not enough: nothing may have been created through the link either.
    EXPECT_FALSE(fs::exists(root + "/elsewhere/velmor"));
    // A path outside the known bases is Invalid, while a link inside one is Denied.
    EXPECT_EQ(p.ensure("/usr/lib").code(), Status::Code::Invalid);
}

TEST_F(PlacesTest, AMissingXdgBaseIsMadeWhereverItPoints) {
    PlacesEnvironment e = env();
    e.xdgStateHome = root + "/outside/state";  // not under home, and not there yet
    e.xdgCacheHome = root + "/cache";
    Places p(e);
    ASSERT_TRUE(p.ensure(p.logsDir())) << p.ensure(p.logsDir()).toString();
    // The missing base gets mode 0700 as well, not just the folder asked for.
    EXPECT_EQ(mode(root + "/outside/state"), 0700u);
    EXPECT_EQ(mode(p.logsDir()), 0700u);
    ASSERT_TRUE(p.ensure(p.cacheDir()));
    EXPECT_EQ(mode(root + "/cache"), 0700u);
}

// Sets a false HOME and expects it to be ignored. A relative XDG path is dropped too, leaving the
// field empty as if the variable were unset.
TEST(PlacesProcess, HomeComesFromThePasswordDatabase) {
    ::setenv("HOME", "/nonexistent-home-for-test", 1);
    PlacesEnvironment e = PlacesEnvironment::fromProcess();
    EXPECT_NE(e.home, "/nonexistent-home-for-test");
    EXPECT_EQ(e.uid, ::getuid());
    ::setenv("XDG_DATA_HOME", "relative/path", 1);
    EXPECT_FALSE(PlacesEnvironment::fromProcess().xdgDataHome);
    ::unsetenv("XDG_DATA_HOME");
}
