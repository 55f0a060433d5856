// Starts the real application on a private X server with a tray host (trayer): the tray icon
// appears, a second start hands its velmor: link to the first and exits, and "Quit Velmor" from
// the tray menu ends it through the ordered shut-down.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>
#include "VelmorBuildPaths.h"
#include "tests/support/Eventually.h"
#include "tests/support/SpawnLogged.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

bool executable(const std::string& p) {
    return ::access(p.c_str(), X_OK) == 0;
}

// Waits for the child; the exit status, or -1 when it did not end in time (then it is killed).
// How long an ending Velmor may take. Under the sanitizers its exit also runs the leak check over
// the whole heap, slow on a loaded machine; a passing run never waits the ceiling out.
constexpr std::chrono::seconds kExitCeiling{90};

int waitFor(pid_t pid, std::chrono::milliseconds limit) {
    int status = 0;
    if (velmor::test::eventually([&] { return ::waitpid(pid, &status, WNOHANG) == pid; }, limit))
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    ::kill(-pid, SIGKILL);
    ::waitpid(pid, &status, 0);
    return -1;
}

std::string readAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

using velmor::test::eventually;

class AppUnderXvfb : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* tool :
             {"/usr/bin/Xvfb", "/usr/bin/trayer", "/usr/bin/xdotool", "/usr/bin/xwininfo"}) {
            if (!executable(tool)) GTEST_SKIP() << tool << " is not installed";
        }
        char tmpl[] = "/tmp/velmor-xvfb-XXXXXX";
        root = ::mkdtemp(tmpl);
        home = root + "/home";
        for (const char* d : {"/home/.local/share", "/home/.local/state", "/home/.config", "/home/.cache"}) {
            fs::create_directories(root + d);
        }
        fs::create_directories(root + "/run");
        fs::permissions(root + "/run", fs::perms::owner_all, fs::perm_options::replace);

        int fds[2];
        ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
        // -noreset: a client that connects while the server resets after its last client left
        // is turned away.
        xvfb = velmor::test::spawnLogged(
            {"Xvfb", "-displayfd", "3", "-screen", "0", "1280x800x24", "-nolisten", "tcp", "-noreset"},
            baseEnv(), root + "/xvfb.log", fds[1]);
        ::close(fds[1]);
        ASSERT_GT(xvfb, 0);
        std::string number;
        pollfd p{fds[0], POLLIN, 0};
        while (::poll(&p, 1, 10000) == 1) {
            char c;
            if (::read(fds[0], &c, 1) != 1 || c == '\n') break;
            number += c;
        }
        ::close(fds[0]);
        ASSERT_FALSE(number.empty()) << readAll(root + "/xvfb.log");
        display = ":" + number;
        trayer = velmor::test::spawnLogged({"trayer", "--edge", "top", "--align", "right", "--widthtype",
                                            "request", "--height", "24", "--transparent", "false"},
                                           env(), root + "/trayer.log");
        ASSERT_GT(trayer, 0);
        ASSERT_TRUE(eventually([&] { return tree().find("\"panel\"") != std::string::npos; }));
    }

    void TearDown() override {
        for (pid_t* pid : {&app, &trayer, &xvfb}) {
            if (*pid > 0) {
                ::kill(-*pid, SIGTERM);
                waitFor(*pid, std::chrono::seconds(5));
            }
        }
        if (!root.empty() && !HasFailure()) fs::remove_all(root);
    }

    std::vector<std::string> baseEnv() const {
        std::vector<std::string> env;
        for (char** e = environ; *e; ++e) {
            std::string s = *e;
            if (s.rfind("DISPLAY=", 0) == 0 || s.rfind("QT_QPA_PLATFORM=", 0) == 0 ||
                s.rfind("XDG_", 0) == 0 || s.rfind("DBUS_SESSION_BUS_ADDRESS=", 0) == 0) {
                continue;
            }
            env.push_back(s);
        }
        return env;
    }
    std::vector<std::string> env() const {
        auto e = baseEnv();
        e.push_back("DISPLAY=" + display);
        e.push_back("QT_QPA_PLATFORM=xcb");
        e.push_back("XDG_RUNTIME_DIR=" + root + "/run");
        // A session bus that is not there, so the bus library fails at once instead of forking a
        // launcher of its own, whose child can hang before it execs in this instrumented program.
        e.push_back("DBUS_SESSION_BUS_ADDRESS=unix:path=" + root + "/run/no-session-bus");
        e.push_back("XDG_DATA_HOME=" + home + "/.local/share");
        e.push_back("XDG_STATE_HOME=" + home + "/.local/state");
        e.push_back("XDG_CONFIG_HOME=" + home + "/.config");
        e.push_back("XDG_CACHE_HOME=" + home + "/.cache");
        e.push_back(std::string("VELMOR_RESOURCES=") + VELMOR_SOURCE_DIR + "/resources");
        return e;
    }
    std::string run(const std::vector<std::string>& argv) {
        std::string out = root + "/cmd.out";
        fs::remove(out);
        pid_t pid = velmor::test::spawnLogged(argv, env(), out);
        waitFor(pid, std::chrono::seconds(10));
        return readAll(out);
    }
    std::string tree() { return run({"xwininfo", "-root", "-tree"}); }
    std::string log() const { return readAll(home + "/.local/state/velmor/logs/qd.log"); }
    pid_t startApp(const std::vector<std::string>& args = {}) {
        std::vector<std::string> argv = {std::string(VELMOR_BIN_DIR) + "/Velmor"};
        argv.insert(argv.end(), args.begin(), args.end());
        return velmor::test::spawnLogged(argv, env(), root + "/app.log");
    }

    std::string root, home, display;
    pid_t xvfb = -1, trayer = -1, app = -1;
};

TEST_F(AppUnderXvfb, TrayIconLinkHandOverAndQuitFromTheMenu) {
    app = startApp();
    ASSERT_GT(app, 0);
    ASSERT_TRUE(eventually([&] { return log().find(" started, folder ") != std::string::npos; })) << log();
    // No folder chosen: it runs on the demo folder.
    EXPECT_NE(log().find("Velmor folder: Zazo (demo) at "), std::string::npos);

    // The icon is embedded in the tray host's panel; the island is the application's other, large window.
    std::smatch m;
    const std::regex icon(
        R"(0x[0-9a-f]+ "Velmor": \("Velmor" "Velmor"\)\s+(\d+)x(\d+)\+-?\d+\+-?\d+\s+\+(-?\d+)\+(-?\d+))");
    std::string windows;
    ASSERT_TRUE(eventually([&] {
        windows = tree();
        for (auto it = std::sregex_iterator(windows.begin(), windows.end(), icon);
             it != std::sregex_iterator(); ++it) {
            if (std::stoi((*it)[1]) <= 64 && std::stoi((*it)[2]) <= 64) {
                m = *it;
                return true;
            }
        }
        return false;
    })) << windows;

    // A second start hands over its link and ends at once.
    pid_t second = startApp({"velmor://settings"});
    EXPECT_EQ(waitFor(second, kExitCeiling), 0);
    EXPECT_TRUE(eventually([&] { return log().find("Velmor sheet grows on settings") != std::string::npos; }))
        << log();
    // The page request opens the island on its page (from rest: compact once the demo's summary is read).
    EXPECT_TRUE(eventually([&] { return log().find(" → expanded on page") != std::string::npos; })) << log();
    pid_t wrongCase = startApp({"velmor:Chat"});
    EXPECT_EQ(waitFor(wrongCase, kExitCeiling), 0);
    EXPECT_EQ(log().find("page Chat"), std::string::npos);
    EXPECT_EQ(::waitpid(app, nullptr, WNOHANG), 0) << "the first Velmor must still run";

    // "Quit Velmor" is the menu's last item.
    const int x = std::stoi(m[3]) + std::stoi(m[1]) / 2;
    const int y = std::stoi(m[4]) + std::stoi(m[2]) / 2;
    // The menu is one more top-level window of the application's class (the island is one too).
    auto appWindows = [&] {
        const std::string t = tree();
        const std::string cls = "(\"Velmor\" \"Velmor\")";
        int n = 0;
        for (std::size_t at = t.find(cls); at != std::string::npos; at = t.find(cls, at + 1)) ++n;
        return n;
    };
    const int before = appWindows();
    run({"xdotool", "mousemove", std::to_string(x), std::to_string(y), "click", "3"});
    ASSERT_TRUE(eventually([&] { return appWindows() > before; }));
    run({"xdotool", "key", "Up"});
    run({"xdotool", "key", "Return"});
    EXPECT_EQ(waitFor(app, kExitCeiling), 0) << log() << "\n---- app output ----\n"
                                             << readAll(root + "/app.log");
    app = -1;
    EXPECT_NE(log().find("Velmor: Quit"), std::string::npos);
    EXPECT_EQ(log().find("Velmor: Quit with a panel up"), std::string::npos);
    EXPECT_FALSE(fs::exists(root + "/run/velmor/app.sock"));
}

// A settings file that cannot be read: the start neither hangs nor sets up afresh on its own. The
// file goes aside whole, and the log and the island say where the settings were and where they went.
TEST_F(AppUnderXvfb, SettingsThatCannotBeReadAreSetAsideAndSaidAtStart) {
    struct Case {
        const char* name;
        std::function<void(const std::string& path)> make;
        const char* problem;
    } cases[] = {
        {"a named pipe", [](const std::string& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); },
         "is a named pipe"},
        {"a folder", [](const std::string& p) { fs::create_directory(p); }, "is a folder"},
        {"garbage",
         [](const std::string& p) { std::ofstream(p) << "not settings at all\n\x01\x02 nor this\n"; },
         "does not hold settings"},
        {"unreadable",
         [](const std::string& p) {
             std::ofstream(p) << "[General]\nvelmorSetupFinished=true\n";
             ::chmod(p.c_str(), 0);
         },
         "cannot be read"},
    };
    const std::string folder = home + "/.config/velmor";
    const std::string file = folder + "/Velmor.conf";
    for (const auto& c : cases) {
        if (std::string(c.name) == "unreadable" && ::geteuid() == 0) continue;  // root reads mode 000
        fs::remove_all(folder);
        fs::remove_all(home + "/.local/state/velmor/logs");
        fs::create_directories(folder);
        fs::permissions(folder, fs::perms::owner_all, fs::perm_options::replace);
        c.make(file);
        app = startApp();
        ASSERT_GT(app, 0) << c.name;
        ASSERT_TRUE(eventually([&] { return log().find(" started, folder ") != std::string::npos; }))
            << c.name << "\n"
            << log() << readAll(root + "/app.log");
        const std::string said = "Velmor could not read its settings: " + file + " " + c.problem;
        EXPECT_NE(log().find(said), std::string::npos) << c.name << "\n" << log();
        EXPECT_NE(readAll(root + "/app.log").find(said), std::string::npos) << c.name;
        // Nothing started on its own: no demo folder, no setup opened.
        EXPECT_EQ(log().find("Zazo (demo) at"), std::string::npos) << c.name;
        EXPECT_EQ(log().find("Velmor setup: opened at"), std::string::npos) << c.name;
        std::vector<std::string> asides;
        for (const auto& entry : fs::directory_iterator(folder))
            if (entry.path().filename().string().rfind("Velmor.conf.damaged-", 0) == 0)
                asides.push_back(entry.path());
        ASSERT_EQ(asides.size(), 1u) << c.name;
        EXPECT_NE(log().find("It is kept as " + asides[0] + "."), std::string::npos) << c.name;
        EXPECT_EQ(::waitpid(app, nullptr, WNOHANG), 0) << c.name << ": Velmor must still run";
        ::kill(-app, SIGTERM);
        waitFor(app, kExitCeiling);
        app = -1;
        ::chmod(asides[0].c_str(), 0700);
    }
}

}  // namespace
