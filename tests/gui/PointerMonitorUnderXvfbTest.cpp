// The desktop's pointer monitor on a real X server (Xvfb), moved by XTest as a mouse moves it: a
// move over the desktop's background reports its place, and one over a window that keeps its own
// motion events (a Qt window) reports the place read from the desktop. The test runs this program
// again on the private server, where its QApplication is an X client.
#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <QGuiApplication>
#include <QWindow>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/pointer/PointerMonitor.h"
#include "tests/support/Eventually.h"
#include "tests/support/SpawnLogged.h"
#include "tests/support/WaitFor.h"
#include "tests/support/XTestMouse.h"

extern char** environ;

namespace velmor {
namespace {

namespace fs = std::filesystem;

using test::XTestMouse;

bool onX() {
    const char* on = ::getenv("VELMOR_GUI_TEST_ON_X");
    return on && *on;
}

// The part that runs on the X server: skipped in the ordinary offscreen run.
TEST(PointerMonitorOnX, MovesReportWhereThePointerWent) {
    if (!onX()) GTEST_SKIP() << "runs on the X server PointerMonitorUnderXvfb starts";
    XTestMouse mouse;
    ASSERT_TRUE(mouse.ok());
    std::unique_ptr<PointerMonitor> monitor = makePointerMonitor();
    ASSERT_TRUE(monitor->active());
    std::vector<QPoint> seen;
    monitor->setHandlers({.moved =
                              [&] {
                                  if (const auto at = monitor->pointer()) seen.push_back(*at);
                              },
                          .pressed = {}});
    const auto last = [&] { return seen.empty() ? std::optional<QPoint>() : seen.back(); };
    // Over the background the root's own motion event carries the place.
    mouse.put(100, 200);
    VELMOR_WAIT_EQ(last(), std::optional<QPoint>(QPoint(100, 200)), 5000);
    mouse.put(640, 10);
    VELMOR_WAIT_EQ(last(), std::optional<QPoint>(QPoint(640, 10)), 5000);

    // A window that takes its motion events keeps them from the root: the place is asked.
    QWindow window;
    window.setFlags(Qt::FramelessWindowHint);
    window.setGeometry(300, 300, 200, 200);
    window.show();
    VELMOR_WAIT_TRUE(window.isExposed(), 5000);
    mouse.put(400, 350);
    VELMOR_WAIT_EQ(last(), std::optional<QPoint>(QPoint(400, 350)), 5000);

    // Out of the handler the monitor asks the desktop too.
    EXPECT_EQ(monitor->pointer(), std::optional<QPoint>(QPoint(400, 350)));

    // Not watched, moves report nothing.
    monitor->watchMoves(false);
    QCoreApplication::processEvents();
    seen.clear();
    mouse.put(120, 220);
    // The move is made before the query is asked, so any report of it would come before the answer.
    EXPECT_EQ(monitor->pointer(), std::optional<QPoint>(QPoint(120, 220)));
    QCoreApplication::processEvents();
    EXPECT_TRUE(seen.empty());
}

TEST(PointerMonitorUnderXvfb, RunsTheMovesOnARealServer) {
    if (onX()) GTEST_SKIP() << "already on the X server";
    if (::access("/usr/bin/Xvfb", X_OK) != 0) GTEST_SKIP() << "Xvfb is not installed";
    char tmpl[] = "/tmp/velmor-pointer-XXXXXX";
    const std::string root = ::mkdtemp(tmpl);
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        const std::string kv = *e;
        if (kv.rfind("DISPLAY=", 0) != 0 && kv.rfind("QT_QPA_PLATFORM=", 0) != 0) env.push_back(kv);
    }
    int fds[2];
    ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    const pid_t xvfb = test::spawnLogged(
        {"Xvfb", "-displayfd", "3", "-screen", "0", "1280x800x24", "-nolisten", "tcp", "-noreset"}, env,
        root + "/xvfb.log", fds[1]);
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
    ASSERT_FALSE(number.empty());
    env.push_back("DISPLAY=:" + number);
    env.push_back("VELMOR_GUI_TEST_ON_X=1");
    const pid_t child = test::spawnLogged({fs::read_symlink("/proc/self/exe").string(),
                                           "--gtest_filter=PointerMonitorOnX.MovesReportWhereThePointerWent"},
                                          env, root + "/child.log");
    ASSERT_GT(child, 0);
    int status = 0;
    const bool ended = test::eventually([&] { return ::waitpid(child, &status, WNOHANG) == child; },
                                        std::chrono::seconds(60));
    if (!ended) {
        ::kill(-child, SIGKILL);
        ::waitpid(child, &status, 0);
    }
    ::kill(-xvfb, SIGTERM);
    ::waitpid(xvfb, nullptr, 0);
    std::string log;
    if (FILE* f = std::fopen((root + "/child.log").c_str(), "r")) {
        char buf[4096];
        for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) log.append(buf, n);
        std::fclose(f);
    }
    EXPECT_TRUE(ended);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << log;
    EXPECT_NE(log.find("[  PASSED  ] 1 test"), std::string::npos) << log;
    fs::remove_all(root);
}

}  // namespace
}  // namespace velmor
