#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/Eventually.h"
#include "tests/support/TempFolder.h"
#include "velmor_helper/claude/ProcessTree.h"
#include "velmor_helper/core/LeftoverRuns.h"

using namespace velmor;
using namespace std::chrono_literals;

namespace {

std::string runName(unsigned salt) {
    char name[40];
    std::snprintf(name, sizeof name, "%08X-0000-4000-8000-%012X", static_cast<unsigned>(::getpid()), salt);
    return name;
}

std::string tagEntry(const std::string& run) {
    return "VELMOR_RUN_TAG=" + run;
}

// A shell in a process group of its own that leaves a second process behind, both tagged, as a
// Claude Code run and the command it started would be.
pid_t startTagged(const std::string& run) {
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attr, 0);
    std::string entry = tagEntry(run), path = "PATH=/usr/bin:/bin";
    char* envp[] = {entry.data(), path.data(), nullptr};
    char* argv[] = {const_cast<char*>("/bin/sh"), const_cast<char*>("-c"),
                    const_cast<char*>("sleep 300 & exec sleep 301"), nullptr};
    pid_t pid = -1;
    int rc = ::posix_spawn(&pid, "/bin/sh", nullptr, &attr, argv, envp);
    posix_spawnattr_destroy(&attr);
    return rc == 0 ? pid : -1;
}

class LeftoverRunsTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::filesystem::create_directories(m_root + "/sessions");
        std::filesystem::create_directories(m_root + "/canaries");
    }
    void TearDown() override {
        for (pid_t pid : m_children) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
        for (const auto& run : m_runs) ProcessTree::killTagged(tagEntry(run));
    }

    pid_t start(const std::string& run) {
        m_runs.push_back(run);
        pid_t pid = startTagged(run);
        if (pid > 0) m_children.push_back(pid);
        return pid;
    }

    test::TempFolder m_folder{"velmor-leftover"};
    std::string m_root = m_folder.path();
    std::vector<pid_t> m_children;
    std::vector<std::string> m_runs;
};

// A helper killed amid a run leaves the run's processes (in their own group, so nothing signals
// them) beside its folder; the next helper's start ends them and removes the files. A process of
// a run this folder does not name is left alone.
TEST_F(LeftoverRunsTest, EndsTheProcessesOfALeftoverRunAndRemovesItsFiles) {
    const std::string left = runName(1), other = runName(2);
    std::filesystem::create_directories(m_root + "/sessions/" + left + "/plugin");
    std::ofstream(m_root + "/sessions/" + left + "/settings.json") << "{}";
    std::ofstream(m_root + "/canaries/velmor-run-" + left + ".open") << "";
    std::ofstream(m_root + "/canaries/velmor-run-" + left + ".deny") << "";
    std::filesystem::create_directories(m_root + "/sessions/not-a-run");

    pid_t leader = start(left);
    pid_t bystander = start(other);
    ASSERT_GT(leader, 0);
    ASSERT_GT(bystander, 0);
    ASSERT_TRUE(test::eventually([&] {
        return ProcessTree::tagged(tagEntry(left), 0).size() == 2 &&
               ProcessTree::tagged(tagEntry(other), 0).size() == 2;
    })) << "the tagged processes did not start";

    EXPECT_EQ(LeftoverRuns::clear(m_root + "/sessions", m_root + "/canaries"), 1);

    int status = 0;
    ASSERT_TRUE(test::eventually([&] { return ::waitpid(leader, &status, WNOHANG) == leader; }))
        << "the run lives on";
    m_children.erase(m_children.begin());
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
    // The re-parented one is gone too (a zombie shows no environment).
    EXPECT_TRUE(test::eventually([&] { return ProcessTree::tagged(tagEntry(left), 0).empty(); }));
    EXPECT_EQ(ProcessTree::tagged(tagEntry(other), 0).size(), 2u);
    EXPECT_EQ(::waitpid(bystander, &status, WNOHANG), 0);

    EXPECT_FALSE(std::filesystem::exists(m_root + "/sessions/" + left));
    EXPECT_FALSE(std::filesystem::exists(m_root + "/canaries/velmor-run-" + left + ".open"));
    EXPECT_FALSE(std::filesystem::exists(m_root + "/canaries/velmor-run-" + left + ".deny"));
    EXPECT_TRUE(std::filesystem::exists(m_root + "/sessions/not-a-run"));
}

}  // namespace
