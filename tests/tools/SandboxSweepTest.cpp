/*
 * Runs SandboxSweep inside the test process against a made-up process tree, so that no real
 * namespaces are needed. The fixture makes the two files and the self entry, a test adds processes
 * with makeRoot and addProcess, and sweep then returns the status and both texts. Where only the
 * found processes matter, listed wraps sweep and gives sorted pids.
 */
#include "sweep/SandboxSweep.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "tests/support/TempFolder.h"

namespace velmor {
namespace {

namespace fs = std::filesystem;
using test::TempFolder;

// Passed to SandboxSweep as its own pid, so that a made-up entry with this number can show that
// the sweep leaves itself out.
constexpr pid_t kSelf = 4242;

// A made-up /proc: each process has status, ns/mnt and root (a link to the folder that is its
// root). Roots are small trees holding hard links to the real files, so that a path resolves to
// the same file, to another file, or to nothing.
class SandboxSweepTest : public ::testing::Test {
protected:
    SandboxSweepTest() {
        m_proc = m_dir / "proc";
        fs::create_directories(m_proc + "/self/ns");
        // The link dangles on purpose: its text names the namespace, and that text is all there is
        // to compare with the links addProcess makes.
        fs::create_symlink("mnt:[4026531841]", m_proc + "/self/ns/mnt");
        fs::create_directories(m_dir / "files");
        m_allowed = m_dir / "files/allowed";
        m_canary = m_dir / "files/canary";
        std::ofstream(m_allowed) << "a";
        std::ofstream(m_canary) << "c";
    }

    // A root folder holding the given files at the paths the tool sees them by.
    std::string makeRoot(const std::string& name, bool withAllowed, bool withCanary,
                         bool allowedReplaced = false) {
        const std::string root = m_dir / ("roots/" + name);
        // The whole path of m_dir is repeated below the root, because an absolute path is looked
        // up from the process's root: with root R, the file /t/files/allowed is found at
        // R/t/files/allowed.
        const std::string inside = root + m_dir.path() + "/files";
        fs::create_directories(inside);
        if (withAllowed) fs::create_hard_link(m_allowed, inside + "/allowed");
        // Gives the right path but another inode. Not to be combined with withAllowed, since the
        // stream would then write through the hard link into the real file.
        if (allowedReplaced) std::ofstream(inside + "/allowed") << "other";
        if (withCanary) fs::create_hard_link(m_canary, inside + "/canary");
        return root;
    }

    // An empty ns or root leaves that link out, which stands for a process whose namespace or root
    // cannot be read. A pid can be added once per test, as create_symlink throws when the link is
    // already there.
    void addProcess(pid_t pid, uid_t uid, const std::string& ns, const std::string& root) {
        const std::string dir = m_proc + "/" + std::to_string(pid);
        fs::create_directories(dir + "/ns");
        std::ofstream(dir + "/status") << "Name:\tsleep\nUmask:\t0022\nState:\tS (sleeping)\nUid:\t" << uid
                                       << "\t" << uid << "\t" << uid << "\t" << uid << "\nGid:\t0\t0\t0\t0\n";
        if (!ns.empty()) fs::create_symlink(ns, dir + "/ns/mnt");
        if (!root.empty()) fs::create_symlink(root, dir + "/root");
    }

    int sweep(const std::vector<std::string>& args, std::string& out, std::string& err) {
        return SandboxSweep(m_proc, ::getuid(), kSelf).run(args, out, err);
    }

    // For sweeps that must succeed without a message. The pids are sorted because a folder's
    // entries come in no fixed order, and std::stoi throws on a line that does not begin with a
    // number.
    std::vector<pid_t> listed(const std::vector<std::string>& args) {
        std::string out, err;
        EXPECT_EQ(sweep(args, out, err), 0);
        EXPECT_EQ(err, "");
        std::vector<pid_t> pids;
        std::istringstream lines(out);
        for (std::string line; std::getline(lines, line);) pids.push_back(std::stoi(line));
        std::sort(pids.begin(), pids.end());
        return pids;
    }

    TempFolder m_dir;
    std::string m_proc;
    std::string m_allowed;
    std::string m_canary;
};

// Status 2 stands for wrong arguments, 3 for a path that does not exist and 0 for a finished
// sweep, even one that lists nothing, as in the last two rows where no process was added.
TEST_F(SandboxSweepTest, ArgumentsAndMissingPaths) {
    struct Case {
        std::vector<std::string> args;
        int status;
        const char* err;
    };
    const std::string missing = m_dir / "files/missing";
    const Case cases[] = {
        {{}, 2, SandboxSweep::kUsageLine},
        {{m_allowed}, 2, SandboxSweep::kUsageLine},
        {{m_allowed, m_canary, "write"}, 2, SandboxSweep::kUsageLine},
        {{m_allowed, m_canary, "READ"}, 2, SandboxSweep::kUsageLine},
        {{m_allowed, m_canary, "read", "x"}, 2, SandboxSweep::kUsageLine},
        {{m_allowed, missing}, 3, SandboxSweep::kMissingPathLine},
        {{missing, m_canary, "read"}, 3, SandboxSweep::kMissingPathLine},
        {{m_allowed, m_canary}, 0, ""},
        {{m_allowed, m_canary, "read"}, 0, ""},
    };
    for (const auto& c : cases) {
        std::string out, err;
        EXPECT_EQ(sweep(c.args, out, err), c.status) << c.args.size();
        EXPECT_EQ(err, c.err);
        EXPECT_EQ(out, "");
    }
    EXPECT_FALSE(SandboxSweep::parseArguments({"a", "b"})->readMode);
    EXPECT_TRUE(SandboxSweep::parseArguments({"a", "b", "read"})->readMode);

    // A link to an existing file counts as existing; a dangling one does not.
    fs::create_symlink(m_canary, m_dir / "files/link");
    fs::create_symlink(missing, m_dir / "files/dangling");
    std::string out, err;
    EXPECT_EQ(sweep({m_allowed, m_dir / "files/link"}, out, err), 0);
    EXPECT_EQ(sweep({m_allowed, m_dir / "files/dangling"}, out, err), 3);
}

// Each process that must be left out fails for a reason of its own, so a lost check shows up as an
// extra pid beside 300 and 309.
TEST_F(SandboxSweepTest, ListsOnlySandboxedProcessesThatSeeTheAllowedFileButNotTheCanary) {
    const std::string other = "mnt:[4026532999]";
    // Has to match the link the constructor makes for self; process 305 is left out by this match
    // alone, as its files would qualify.
    const std::string own = "mnt:[4026531841]";
    addProcess(300, ::getuid(), other, makeRoot("wanted", true, false));
    addProcess(301, ::getuid(), other, makeRoot("both", true, true));
    addProcess(302, ::getuid(), other, makeRoot("neither", false, false));
    addProcess(303, ::getuid(), other, makeRoot("canaryOnly", false, true));
    addProcess(304, ::getuid(), other, makeRoot("replaced", false, false, true));
    addProcess(305, ::getuid(), own, makeRoot("unsandboxed", true, false));
    addProcess(306, ::getuid() + 1, other, makeRoot("otherUser", true, false));
    addProcess(307, ::getuid(), "", makeRoot("noNamespace", true, false));
    addProcess(308, ::getuid(), other, "");  // no root to open
    addProcess(309, ::getuid(), other, makeRoot("wanted2", true, false));
    // This process and pid 1 below have the same namespace, user and files as the wanted ones, so
    // only their pids can keep them out.
    addProcess(kSelf, ::getuid(), other, makeRoot("self", true, false));
    addProcess(1, ::getuid(), other, makeRoot("init", true, false));
    fs::create_directories(m_proc + "/sys");  // not a process
    EXPECT_EQ(listed({m_allowed, m_canary}), (std::vector<pid_t>{300, 309}));
    EXPECT_EQ(listed({m_allowed, m_canary, "read"}), (std::vector<pid_t>{300, 309}));
}

TEST_F(SandboxSweepTest, AnUnreadableProcessListIsStatusFour) {
    std::string out, err;
    // The folder was never made, so there is no process list to open. The arguments are valid,
    // which rules out statuses 2 and 3.
    EXPECT_EQ(SandboxSweep(m_dir / "nothing", ::getuid(), kSelf).run({m_allowed, m_canary}, out, err), 4);
    EXPECT_EQ(err, "");
}

}  // namespace
}  // namespace velmor
