// The built velmor-sweep against real processes in mount namespaces of their own, made with
// unshare(1). Skipped where the system allows no new mount namespace.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "tests/support/TempFolder.h"
#include "tests/tools/ToolProcess.h"

// Handed to posix_spawnp so that unshare and the shell run with this process's environment. POSIX
// leaves the declaration to the program.
extern char** environ;

namespace velmor {
namespace {

namespace fs = std::filesystem;
using test::TempFolder;
using test::ToolProcess;

// A shell script run in a new mount namespace; it prints "ready" once its mounts are made and
// then sleeps until killed. Without the right to make one directly (a container without
// CAP_SYS_ADMIN, or no root), a user namespace of our own is tried as well.
class NamespacedProcess {
public:
    // The second round runs only if the first failed. If both fail, ready() is false and pid() is
    // -1, so a test has to ask ready() first.
    explicit NamespacedProcess(const std::string& script) {
        for (bool ownUserNamespace : {false, true}) {
            if (start(script, ownUserNamespace)) return;
        }
    }
    ~NamespacedProcess() { stop(); }
    bool ready() const { return m_ready; }
    pid_t pid() const { return m_pid; }

private:
    // On success m_pid is the sleeping process itself: unshare replaces itself with sh, and sh
    // with sleep, so the pid stays the same throughout.
    bool start(const std::string& script, bool ownUserNamespace) {
        std::vector<std::string> argv = {"unshare"};
        if (ownUserNamespace) argv.push_back("--map-root-user");
        // Private propagation keeps the script's mounts from spreading back to the namespace the
        // tests run in.
        argv.insert(argv.end(), {"--mount", "--propagation", "private", "sh", "-c",
                                 script + " && echo ready && exec sleep 60"});
        int out[2];
        if (::pipe2(out, O_CLOEXEC) != 0) return false;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // Both pipe ends are close-on-exec, but the copy made on descriptor 1 is not, so it is the
        // only one the child keeps.
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        std::vector<char*> args;
        for (auto& a : argv) args.push_back(a.data());
        args.push_back(nullptr);
        const int rc = ::posix_spawnp(&m_pid, "unshare", &actions, nullptr, args.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(out[1]);
        if (rc != 0) {
            // After a failed spawn the pid is unspecified, and stop() must not signal a process
            // that is not ours.
            m_pid = -1;
            ::close(out[0]);
            return false;
        }
        char buf[16] = {};
        // Waits for the script. If a mount fails, echo is skipped and the child exits; as our own
        // write end is closed by then, the read returns 0 instead of blocking.
        const ssize_t n = ::read(out[0], buf, sizeof buf - 1);
        ::close(out[0]);
        m_ready = n > 0 && std::string(buf, static_cast<std::size_t>(n)) == "ready\n";
        if (!m_ready) stop();
        return m_ready;
    }
    void stop() {
        // The check matters because kill with -1 would signal every process we are allowed to
        // reach. Waiting after the kill leaves no zombie behind.
        if (m_pid > 0) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, nullptr, 0);
        }
        m_pid = -1;
    }

    pid_t m_pid = -1;
    bool m_ready = false;
};

// The allowed path is the folder work and the canary a file in closed. As they are separate
// folders, a script can cover closed and leave work in sight.
class SweepProgramTest : public ::testing::Test {
protected:
    SweepProgramTest() {
        fs::create_directories(m_dir / "work");
        fs::create_directories(m_dir / "closed");
        m_canary = m_dir / "closed/canary";
        std::ofstream(m_canary) << "c";
    }
    // The sweep looks at the real process list, which may hold other matches, so the tests ask
    // about single pids through listed and do not compare the whole output. The tool gets an empty
    // environment.
    std::vector<std::string> sweep(const std::vector<std::string>& extra = {}) {
        std::vector<std::string> args = {m_dir / "work", m_canary};
        args.insert(args.end(), extra.begin(), extra.end());
        auto r = ToolProcess::run("velmor-sweep", args, {});
        EXPECT_EQ(r.status, 0) << r.err;
        std::vector<std::string> pids;
        std::istringstream lines(r.out);
        for (std::string line; std::getline(lines, line);) pids.push_back(line);
        return pids;
    }
    bool listed(pid_t pid, const std::vector<std::string>& extra = {}) {
        auto pids = sweep(extra);
        return std::find(pids.begin(), pids.end(), std::to_string(pid)) != pids.end();
    }

    TempFolder m_dir;
    std::string m_canary;
};

TEST_F(SweepProgramTest, StatusesAndMessages) {
    auto usage = ToolProcess::run("velmor-sweep", {"only-one"}, {});
    EXPECT_EQ(usage.status, 2);
    EXPECT_EQ(usage.err, "usage: velmor-sweep ALLOWED CANARY [read]\n");
    auto missing = ToolProcess::run("velmor-sweep", {m_dir / "work", m_dir / "closed/none", "read"}, {});
    EXPECT_EQ(missing.status, 3);
    EXPECT_EQ(missing.err, "velmor-sweep: a path does not exist\n");
    EXPECT_EQ(missing.out, "");
}

TEST_F(SweepProgramTest, FindsTheProcessWhoseNamespaceHidesTheCanary) {
    // The empty tmpfs covers closed in this namespace only, so the canary vanishes for the
    // script's process while work stays the same folder.
    NamespacedProcess hidden("mount -t tmpfs tmpfs '" + m_dir.path() + "/closed'");
    if (!hidden.ready()) GTEST_SKIP() << "no mount namespaces here";
    // Makes no mounts, so it differs from hidden only in still seeing the canary. A namespace of
    // its own is thus not enough to be listed.
    NamespacedProcess open("true");
    ASSERT_TRUE(open.ready());
    EXPECT_TRUE(listed(hidden.pid()));
    EXPECT_TRUE(listed(hidden.pid(), {"read"}));
    EXPECT_FALSE(listed(open.pid()));  // sees both paths
    EXPECT_FALSE(listed(::getpid()));  // not sandboxed
}

TEST_F(SweepProgramTest, AReadOnlyFolderCountsOnlyForReading) {
    const std::string work = m_dir / "work";
    // Binding work onto itself makes it a mount point, which the remount needs: it can then turn
    // that one folder read-only and leave the file system around it writable.
    NamespacedProcess readOnly("mount -t tmpfs tmpfs '" + m_dir.path() + "/closed' && mount --bind '" + work +
                               "' '" + work + "' && mount -o remount,bind,ro '" + work + "'");
    if (!readOnly.ready()) GTEST_SKIP() << "no mount namespaces here";
    EXPECT_FALSE(listed(readOnly.pid()));
    EXPECT_TRUE(listed(readOnly.pid(), {"read"}));
}

}  // namespace
}  // namespace velmor
