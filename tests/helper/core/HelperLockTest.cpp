/*
 * Exercises HelperLock with real flock locks, real signals and forked children that stand in for
 * an earlier helper. A child takes the lock, writes its pid into the file and reports ready
 * through a pipe; the test then calls take(), which reads that pid, compares the holder's program
 * path with the one it was given, and asks a matching holder to stop. How the child ended, the pid
 * in the file and the log show what take() did. A child has to be reaped with waitpid, and a lock
 * that was taken is released by closing its descriptor.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "tests/shared/link/LinkTestSupport.h"
#include "tests/support/Eventually.h"
#include "velmor_helper/core/HelperLock.h"
#include "velmor_helper/core/HelperService.h"

namespace velmor {
namespace {

std::string helperLockSlurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// A child of this test program (so its program path is ours) that holds the lock until killed.
pid_t holdInChild(const std::string& path) {
    // The pipe carries one byte from child to parent once the lock is held and the pid written, so
    // take() cannot meet a half-prepared holder.
    int ready[2];
    if (::pipe(ready) != 0) return -1;
    pid_t pid = ::fork();
    if (pid == 0) {
        int fd = ::open(path.c_str(), O_RDWR | O_CREAT, 0600);
        ::flock(fd, LOCK_EX);
        char text[16];
        int n = std::snprintf(text, sizeof text, "%d\n", static_cast<int>(::getpid()));
        // Cutting the file first keeps a shorter pid from being followed by leftover digits of a
        // longer one.
        if (::ftruncate(fd, 0) == 0 && ::pwrite(fd, text, static_cast<std::size_t>(n), 0) > 0) {
        }
        if (::write(ready[1], "x", 1) < 0) _exit(1);
        // SIGTERM keeps its default action here, so it kills the child and the kernel drops the
        // lock along with its descriptor.
        for (;;) ::pause();
    }
    char c;
    ::close(ready[1]);
    // The parent has closed its own writing end by now, so if the child dies early the read
    // returns 0 instead of blocking, and the caller gets -1.
    if (::read(ready[0], &c, 1) != 1) pid = -1;
    ::close(ready[0]);
    return pid;
}

TEST(HelperLock, ReadsTheHolderPid) {
    struct Case {
        const char* text;
        std::optional<pid_t> pid;
    };
    // Space around the number and a leading sign are accepted, but one stray letter rejects the
    // whole text: "12a" is not 12. 99999999999 does not fit a 32-bit pid_t and gives nothing
    // instead of a wrapped pid.
    for (const Case& c :
         {Case{"  4711 \n", 4711}, Case{"+12\n", 12}, Case{"-3", -3}, Case{"", std::nullopt},
          Case{"letters", std::nullopt}, Case{"12a", std::nullopt}, Case{"99999999999", std::nullopt}})
        EXPECT_EQ(HelperLock::parsePid(c.text), c.pid) << c.text;
}

TEST(HelperLock, TakesAFreeLockAndWritesItsPid) {
    test::TempFolder dir;
    HelperLog log(dir.path());
    // Nobody holds the lock, so the program path, which is not this test's, plays no part.
    auto fd = HelperLock::take(dir / "helper.lock", "/x/velmor-helper", log, 1);
    ASSERT_TRUE(fd);
    EXPECT_EQ(helperLockSlurp(dir / "helper.lock"), std::to_string(::getpid()) + "\n");
    ::close(*fd);
}

TEST(HelperLock, RefusesALinkAtTheLockPath) {
    test::TempFolder dir;
    HelperLog log(dir.path());
    // The link's target does not exist, so an open that followed the link and created files would
    // succeed and lock a file elsewhere.
    ASSERT_EQ(::symlink((dir / "elsewhere").c_str(), (dir / "helper.lock").c_str()), 0);
    EXPECT_FALSE(HelperLock::take(dir / "helper.lock", "/x/velmor-helper", log, 1));
    // The text stops before the errno value, which leaves the exact code open.
    EXPECT_NE(helperLockSlurp(log.path()).find("lock: cannot open " + (dir / "helper.lock") + " (errno "),
              std::string::npos);
}

TEST(HelperLock, AsksAnEarlierHelperOfTheSameProgramToStopOnce) {
    test::TempFolder dir;
    HelperLog log(dir.path());
    std::string path = dir / "helper.lock";
    pid_t earlier = holdInChild(path);
    ASSERT_GT(earlier, 0);
    // The child was forked without an exec, so this path is the child's as well and take() sees
    // the same program.
    auto me = HelperLock::path(::getpid());
    ASSERT_TRUE(me);
    auto start = std::chrono::steady_clock::now();
    auto fd = HelperLock::take(path, *me, log, 6);
    double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    int status = 0;
    ::waitpid(earlier, &status, 0);
    ASSERT_TRUE(fd);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM);
    // The earlier helper is not signalled at once: take() first gives it about two seconds to let
    // go by itself. The upper bound shows that the lock is picked up soon after the child dies,
    // well before the 6 s run out.
    EXPECT_GT(took, 2.0);
    EXPECT_LT(took, 3.5);
    EXPECT_EQ(helperLockSlurp(path), std::to_string(::getpid()) + "\n");
    EXPECT_NE(helperLockSlurp(log.path())
                  .find("lock: asking the earlier helper (pid " + std::to_string(earlier) + ") to stop"),
              std::string::npos);
    ::close(*fd);
}

// A child of this test program holding the lock that, asked to stop, takes `stopping` seconds to
// exit, as a helper stopping its sessions does.
pid_t holdAndStopSlowly(const std::string& path, double stopping) {
    int ready[2];
    if (::pipe(ready) != 0) return -1;
    pid_t pid = ::fork();
    if (pid == 0) {
        sigset_t term;
        sigemptyset(&term);
        sigaddset(&term, SIGTERM);
        // Blocked before the ready byte is sent, SIGTERM stays pending until sigwait collects it.
        // Unblocked, it would kill the child at once and there would be no slow stop to wait for.
        sigprocmask(SIG_BLOCK, &term, nullptr);
        int fd = ::open(path.c_str(), O_RDWR | O_CREAT, 0600);
        ::flock(fd, LOCK_EX);
        char text[16];
        int n = std::snprintf(text, sizeof text, "%d\n", static_cast<int>(::getpid()));
        if (::ftruncate(fd, 0) == 0 && ::pwrite(fd, text, static_cast<std::size_t>(n), 0) > 0) {
        }
        if (::write(ready[1], "x", 1) < 0) _exit(1);
        int got = 0;
        sigwait(&term, &got);
        // Real time: an old helper that takes this long to stop after SIGTERM.
        ::usleep(static_cast<useconds_t>(stopping * 1e6));
        // The lock is held through the whole sleep and goes with the process. _exit also keeps the
        // child from running the test program's own exit work.
        _exit(0);
    }
    char c;
    ::close(ready[1]);
    if (::read(ready[0], &c, 1) != 1) pid = -1;
    ::close(ready[0]);
    return pid;
}

// The helper's own lock wait outlasts an earlier helper that stops slowly (here 4.5 s, well
// inside its shut-down budget), so the newer one takes over instead of exiting.
TEST(HelperLock, TheHelpersWaitOutlastsAnEarlierHelpersSlowStop) {
    test::TempFolder dir;
    HelperLog log(dir.path());
    std::string path = dir / "helper.lock";
    pid_t earlier = holdAndStopSlowly(path, 4.5);
    ASSERT_GT(earlier, 0);
    auto me = HelperLock::path(::getpid());
    ASSERT_TRUE(me);
    // The test above puts the request to stop a little over 2 s in; with 4.5 s of stopping the
    // lock comes free after about 6.5 s, so kLockWait has to be longer than that.
    auto fd = HelperLock::take(path, *me, log, HelperService::kLockWait);
    int status = 0;
    ::waitpid(earlier, &status, 0);
    ASSERT_TRUE(fd) << helperLockSlurp(log.path());
    // A normal exit with 0 shows that the slow helper was left to finish and not killed along the
    // way.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(helperLockSlurp(path), std::to_string(::getpid()) + "\n");
    ::close(*fd);
}

TEST(HelperLock, NeverSignalsAHolderOfAnotherProgram) {
    test::TempFolder dir;
    HelperLog log(dir.path());
    std::string path = dir / "helper.lock";
    pid_t other = holdInChild(path);
    ASSERT_GT(other, 0);
    // 2.5 s goes past the two seconds after which a holder of the same program is asked to stop,
    // so the differing path is what holds the signal back.
    EXPECT_FALSE(HelperLock::take(path, "/another/build/velmor-helper", log, 2.5));
    EXPECT_EQ(::kill(other, 0), 0) << "the other holder is still alive";
    EXPECT_NE(helperLockSlurp(log.path()).find("lock: another helper still holds " + path),
              std::string::npos);
    ::kill(other, SIGKILL);
    ::waitpid(other, nullptr, 0);
}

TEST(HelperLock, ProgramPathDropsTheDeletedMarkAnUpgradeLeaves) {
    auto me = HelperLock::path(::getpid());
    ASSERT_TRUE(me);
    EXPECT_EQ(me->front(), '/');
    EXPECT_FALSE(HelperLock::path(-5));

    // An earlier helper whose program file was replaced: the kernel marks its path deleted.
    test::TempFolder dir;
    std::string program = dir / "velmor-helper";
    // A copy of sleep gives a running program whose file the test can delete without touching the
    // system's own.
    ASSERT_EQ(std::system(("cp /bin/sleep '" + program + "'").c_str()), 0);
    pid_t pid = ::fork();
    if (pid == 0) {
        ::execl(program.c_str(), program.c_str(), "30", nullptr);
        ::_exit(127);
    }
    // Between fork and exec the child still shows the test program's path, so this waits until the
    // new program is in place.
    ASSERT_TRUE(
        test::eventually([&] { return HelperLock::path(pid) == std::optional<std::string>(program); }));
    ASSERT_EQ(::unlink(program.c_str()), 0);
    // Linux adds " (deleted)" to the path of a running program whose file is gone. If the mark
    // stayed, a helper replaced by an upgrade would look like another program and would not be
    // asked to stop.
    EXPECT_EQ(HelperLock::path(pid), program);
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
}

}  // namespace
}  // namespace velmor
