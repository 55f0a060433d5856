/*
 * Checks, on real folder trees under /tmp, which git folders GitFolderLook reports from one look
 * to the next. begin() takes the starting state, a test then changes the disk, and look() returns
 * the folders that are new or whose settings changed since they were last seen. The looker keeps
 * that memory between calls, so begin() comes first and the order of changes and looks decides the
 * result. Two tests pass in a clock of their own, so that running out of time depends on how often
 * the clock is read and not on the speed of the machine.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "velmor_helper/claude/GitFolderLook.h"

using namespace velmor;
namespace fs = std::filesystem;

namespace {

// Missing parent folders are made first, since an ofstream does not create them and would fail
// silently. Append mode keeps the old text, which lets a test add one setting to a config that
// otherwise stays the same.
void write(const std::string& path, const std::string& text, bool append = false) {
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path, append ? std::ios::app : std::ios::trunc) << text;
}

// A git folder as git init leaves it, under any name.
void gitFolder(const std::string& folder) {
    fs::create_directories(folder + "/objects/info");
    fs::create_directories(folder + "/refs/heads");
    fs::create_directories(folder + "/hooks");
    write(folder + "/config", "[core]\n\trepositoryformatversion = 0\n");
    write(folder + "/HEAD", "ref: refs/heads/main\n");
}

// The tree is built before a test makes its looker, so both git folders, the top one and the
// nested one, are old once begin() has walked them. The work folder sits one level below the
// temporary root, which leaves room beside it for the numbered copies of the table test; TearDown
// removes them together.
class GitFolderLookTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp writes the chosen name over the X's, so this has to be a writable array and not
        // a pointer to a literal.
        char pattern[] = "/tmp/velmor-gitlook-XXXXXX";
        m_root = ::mkdtemp(pattern);
        m_work = m_root + "/work";
        gitFolder(m_work + "/.git");
        gitFolder(m_work + "/vendor/lib/.git");
        write(m_work + "/README", "hello\n");
        for (int i = 0; i < 20; ++i)
            write(m_work + "/node_modules/p" + std::to_string(i) + "/index.js", "x\n");
    }
    void TearDown() override { fs::remove_all(m_root); }

    std::string m_root;
    std::string m_work;
};

TEST_F(GitFolderLookTest, FindsEachGitFolderMadeOrChangedAfterTheStartOnce) {
    struct Case {
        const char* name;
        std::function<void(const std::string& work)> change;
        std::vector<std::string> found;  // below the work folder
    };
    const std::vector<Case> cases = {
        {"nothing git changes",
         [](const std::string& w) {
             write(w + "/README", "changed\n");
             write(w + "/src/main.c", "int main;\n");
             write(w + "/node_modules/p3/deep/more.js", "y\n");
         },
         {}},
        {"a bare git-shaped folder, HEAD written last",
         [](const std::string& w) {
             // The folder is not named .git, so only its shape can give it away: objects, refs,
             // config and HEAD side by side.
             write(w + "/src/objects/info/packs", "");
             write(w + "/src/refs/heads/.keep", "");
             write(w + "/src/config", "[core]\n\tworktree = ..\n\tfsmonitor = ./run\n");
             write(w + "/src/HEAD", "ref: refs/heads/main\n");
         },
         {"/src"}},
        {"a nested .git made by init", [](const std::string& w) { gitFolder(w + "/d/.git"); }, {"/d/.git"}},
        {"far down a large folder",
         [](const std::string& w) {
             std::string deep = w + "/node_modules/p7";
             // Appends /n0 to /n29 below node_modules/p7, which puts the .git 33 levels under the
             // work folder. A walk with a smaller depth limit would miss it.
             for (int i = 0; i < 30; ++i) deep += "/n" + std::to_string(i);
             gitFolder(deep + "/.git");
         },
         {"/node_modules/p7/n0/n1/n2/n3/n4/n5/n6/n7/n8/n9/n10/n11/n12/n13/n14/n15/n16/n17/n18/n19/n20/n21/"
          "n22/"
          "n23/n24/n25/n26/n27/n28/n29/.git"}},
        {"a setting added to an existing folder's config",
         [](const std::string& w) { write(w + "/vendor/lib/.git/config", "\tfsmonitor = ./run\n", true); },
         {"/vendor/lib/.git"}},
        {"a hook added to the top folder",
         [](const std::string& w) { write(w + "/.git/hooks/post-checkout", "#!/bin/sh\n"); },
         {"/.git"}},
        {"a settings file of a worktree",
         [](const std::string& w) { write(w + "/vendor/lib/.git/config.worktree", "[core]\n"); },
         {"/vendor/lib/.git"}},
        {"HEAD without objects is no git folder",
         [](const std::string& w) {
             // Even an fsmonitor setting does not count while the folder lacks the shape git asks
             // for.
             write(w + "/notgit/HEAD", "ref: refs/heads/main\n");
             write(w + "/notgit/config", "[core]\n\tfsmonitor = ./run\n");
         },
         {}},
        {"commits in a git folder run nothing later",
         [](const std::string& w) {
             // Objects, refs and the index change with ordinary git use and name no command to
             // run, so a look stays silent about them while it still reports the hook and config
             // changes above.
             write(w + "/.git/objects/ab/cdef", "blob");
             write(w + "/.git/refs/heads/main", "0123\n");
             write(w + "/.git/index", "DIRC");
         },
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // c has to stay a reference: its distance from cases.data() is its index, which gives the
        // folders "0", "1" and so on below the root. The address of a copy would say nothing.
        const std::string work = m_root + "/" + std::to_string(&c - cases.data());
        // A fresh copy keeps one case's changes out of the next, and copying before begin() makes
        // the copy part of the starting state.
        fs::copy(m_work, work, fs::copy_options::recursive);
        GitFolderLook look({work});
        auto first = look.begin();
        EXPECT_TRUE(first.folders.empty());
        EXPECT_FALSE(first.stoppedEarly);
        c.change(work);
        std::vector<std::string> expected;
        for (const auto& below : c.found) expected.push_back(work + below);
        EXPECT_EQ(look.look().folders, expected);
        // Reported once; the next look finds nothing new.
        EXPECT_TRUE(look.look().folders.empty());
    }
}

TEST_F(GitFolderLookTest, AFolderMadeDuringTheSessionIsAskedAgainWhenItsSettingsChange) {
    GitFolderLook look({m_work});
    look.begin();
    gitFolder(m_work + "/d/.git");
    EXPECT_EQ(look.look().folders, std::vector<std::string>{m_work + "/d/.git"});
    // printAtBegin answers from the starting state, so a folder made since then has no print even
    // after a look has reported it. The older folder's print still equals a fresh one because
    // nothing in it changed.
    EXPECT_FALSE(look.printAtBegin(m_work + "/d/.git"));
    EXPECT_EQ(look.printAtBegin(m_work + "/vendor/lib/.git"),
              GitFolderLook::print(m_work + "/vendor/lib/.git"));
    // What a shell glob reaches (d/.g?t) the look sees by what is on disk.
    write(m_work + "/d/.git/config", "[core]\n\tfsmonitor = touch /tmp/x\n", true);
    // The same path comes back a second time: having been reported silences a folder only until
    // its settings change.
    EXPECT_EQ(look.look().folders, std::vector<std::string>{m_work + "/d/.git"});
}

TEST_F(GitFolderLookTest, ALookOutOfTimeSaysSoAndLaterFindsWhatItDidNotReach) {
    // Each reading of the clock moves it a second past a budget of one: the walk stops at its first
    // look at the time.
    std::chrono::steady_clock::time_point now{};
    // The clock reads this flag by reference. Once it is false, time stands still and the next
    // look cannot reach its budget.
    bool slow = true;
    GitFolderLook look({m_work}, std::chrono::milliseconds(1000), [&] {
        if (slow) now += std::chrono::seconds(2);
        return now;
    });
    auto first = look.begin();
    EXPECT_TRUE(first.stoppedEarly);
    EXPECT_LT(first.looked, 100u);

    slow = false;
    auto second = look.look();
    EXPECT_FALSE(second.stoppedEarly);
    // The git folders the first look did not reach count as new: the safe side.
    EXPECT_EQ(second.folders, (std::vector<std::string>{m_work + "/.git", m_work + "/vendor/lib/.git"}));
    EXPECT_TRUE(look.look().folders.empty());
}

TEST_F(GitFolderLookTest, LooksOutOfTimeInTurnCoverATreeTooLargeForOne) {
    // Each reading of the clock moves it by a millisecond, the budget: a look stops at its second
    // look at the time, after 64 folders.
    for (int i = 0; i < 300; ++i) fs::create_directories(m_work + "/many/m" + std::to_string(i));
    std::chrono::steady_clock::time_point now{};
    GitFolderLook look({m_work}, std::chrono::milliseconds(1), [&] {
        now += std::chrono::milliseconds(1);
        return now;
    });
    ASSERT_TRUE(look.begin().stoppedEarly);
    gitFolder(m_work + "/many/m150/.git");
    // At 64 folders a look, the 300 below many alone need five looks, and the new folder turns up
    // in whichever one reaches it. The finds are therefore gathered over the looks, and the check
    // searches them instead of comparing the whole list, since folders begin() did not reach may
    // be among them.
    std::vector<std::string> seen;
    bool whole = false;
    // Ends with the first look that finishes in time. The cap of 20 makes a looker that starts
    // again from the same place each time fail the test instead of looping forever.
    for (int i = 0; i < 20 && !whole; ++i) {
        auto found = look.look();
        seen.insert(seen.end(), found.folders.begin(), found.folders.end());
        whole = !found.stoppedEarly;
    }
    EXPECT_TRUE(whole);
    EXPECT_NE(std::find(seen.begin(), seen.end(), m_work + "/many/m150/.git"), seen.end());
}

TEST_F(GitFolderLookTest, AFolderThatGoesAwayAndComesBackIsNew) {
    GitFolderLook look({m_work});
    look.begin();
    fs::remove_all(m_work + "/vendor");
    // A removal is not itself a find, but this look is the one that sees the folder gone.
    EXPECT_TRUE(look.look().folders.empty());
    // gitFolder writes the same text SetUp wrote, so the report expected below does not rest on
    // different contents.
    gitFolder(m_work + "/vendor/lib/.git");
    EXPECT_EQ(look.look().folders, std::vector<std::string>{m_work + "/vendor/lib/.git"});
}

}  // namespace
