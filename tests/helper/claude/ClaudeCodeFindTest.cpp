/*
 * Checks how ClaudeCodeFind chooses a claude program, reads its version and decides whether it is
 * too old. The tests build a temporary home with small shell scripts in place of the program.
 * program returns a path with a version taken from the file's name, or "unknown"; tooOld starts
 * the file only when the version is not already known. It returns a sentence for the user when the
 * program is refused and nothing when it is allowed. Scripts that append to a log show by its line
 * count how often they were started.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include "tests/support/TempFolder.h"
#include "velmor_helper/claude/ClaudeCodeFind.h"

using namespace velmor;
namespace fs = std::filesystem;

namespace {

// A shell script at `relative` in `home`, its folders open to others as a home's are.
std::string script(const test::TempFolder& home, const std::string& relative, const std::string& body,
                   mode_t mode = 0755) {
    fs::path p = fs::path(home.path()) / relative;
    // Creates every missing folder on the way, but only the innermost one then gets the explicit
    // mode. The chmod calls make the modes independent of the umask of whoever runs the tests.
    fs::create_directories(p.parent_path());
    ::chmod(p.parent_path().c_str(), 0755);
    // The stream is a temporary, so the file is closed when this statement ends. Linux refuses to
    // execute a file that is still open for writing.
    std::ofstream(p) << "#!/bin/sh\n" << body << "\n";
    ::chmod(p.c_str(), mode);
    return p.string();
}

// A file that does not exist counts as 0 lines, because the read loop ends at once.
int lineCount(const std::string& path) {
    std::ifstream in(path);
    int n = 0;
    for (std::string line; std::getline(in, line);) ++n;
    return n;
}

}  // namespace

TEST(ClaudeCodeFind, NumbersReadTheLeadingVersion) {
    using N = std::array<long long, 3>;
    EXPECT_EQ(ClaudeCodeFind::numbers("2.1.310 (Claude Code)"), (N{2, 1, 310}));
    // Leading white space is skipped and a fourth number is ignored.
    EXPECT_EQ(ClaudeCodeFind::numbers(" 2.1.310.7\n"), (N{2, 1, 310}));
    // Empty parts between dots are skipped, so the double dot does not end the version.
    EXPECT_EQ(ClaudeCodeFind::numbers("1..2.3"), (N{1, 2, 3}));
    // Three numbers are needed and nothing but white space may come before them: a letter or a
    // word in front gives no version.
    for (const char* none : {"2.1", "v2.1.310", "", "claude 2.1.310"})
        EXPECT_FALSE(ClaudeCodeFind::numbers(none)) << none;
}

TEST(ClaudeCodeFind, TooOldBelowTheFloorWithTheSentenceForWhereItLives) {
    // The floor itself is allowed: 2.1.310 passes and 2.1.309 below does not.
    EXPECT_FALSE(ClaudeCodeFind::tooOld("2.1.310", "/usr/bin/claude"));
    EXPECT_FALSE(ClaudeCodeFind::tooOld("2.2.0", "/usr/bin/claude"));
    // Text without a version does not count as too old, so an unreadable answer does not block the
    // program.
    EXPECT_FALSE(ClaudeCodeFind::tooOld("garbage", "/usr/bin/claude"));
    // Parts are compared as numbers from the left: 2.0.999 is older than 2.1.310 because 0 is less
    // than 1, and the 999 no longer matters.
    EXPECT_EQ(ClaudeCodeFind::tooOld("2.0.999", "/home/a/.local/bin/claude"),
              "Your Claude Code is too old for Velmor. In a terminal, run: claude update");
    // For this path the sentence goes on after the update command with the npm command. Under the
    // home's .local/bin it ends there.
    auto long_ = ClaudeCodeFind::tooOld("2.1.309", "/usr/local/bin/claude");
    ASSERT_TRUE(long_);
    EXPECT_TRUE(
        long_->starts_with("Your Claude Code is too old for Velmor. In a terminal, run: claude update. "));
    EXPECT_NE(long_->find("npm install -g @anthropic-ai/claude-code"), std::string::npos);
    EXPECT_EQ(long_->find("curl"), std::string::npos);
}

TEST(ClaudeCodeFind, ProgramTakesTheFirstSafePlaceAndItsVersionFromTheName) {
    test::TempFolder home{"velmor-find"};
    // The machine running the test may have its own claude outside this home, so the check asks
    // only that nothing is found inside the empty home.
    EXPECT_FALSE(ClaudeCodeFind::program(home.path()) &&
                 ClaudeCodeFind::program(home.path())->url.starts_with(home.path()));

    // A home candidate linked to a file named as a version.
    std::string versioned = script(home, "versions/2.1.310", "exit 1");
    fs::create_directories(home.path() + "/.local/bin");
    fs::create_symlink(versioned, home.path() + "/.local/bin/claude");
    auto found = ClaudeCodeFind::program(home.path());
    ASSERT_TRUE(found);
    // The link is resolved: url names the file it points to, and the version 2.1.310 is that
    // file's name.
    EXPECT_EQ(found->url, versioned);
    EXPECT_EQ(found->version, "2.1.310");
    EXPECT_FALSE(ClaudeCodeFind::tooOld(*found));  // the script would fail if it ran

    // A group-writable folder is refused even with a 0755 file; the next place is used.
    ::chmod((home.path() + "/versions").c_str(), 0775);
    // The file's own mode is still 0755; the group write bit on its folder alone is enough to
    // refuse it, since a member of the group could swap the file.
    EXPECT_FALSE(ClaudeCodeFind::safe(versioned));
    std::string local = script(home, ".claude/local/claude", "echo 2.1.400");
    found = ClaudeCodeFind::program(home.path());
    ASSERT_TRUE(found);
    EXPECT_EQ(found->url, local);
    // The name "claude" holds no version. The script would print 2.1.400, so "unknown" also shows
    // that program does not run what it finds.
    EXPECT_EQ(found->version, "unknown");
    ::chmod(local.c_str(), 0757);
    EXPECT_FALSE(ClaudeCodeFind::safe(local));
}

TEST(ClaudeCodeFind, AsksTheProgramOncePerFileAndGivesUpOnOneThatNeverAnswers) {
    test::TempFolder home{"velmor-find"};
    std::string log = home.path() + "/runs";
    // Each run appends two lines, the word "run" and then the HOME and PATH it was given, so two
    // lines in the log mean one run.
    std::string old = script(
        home, "bin/claude",
        "echo run >> '" + log + "'\necho \"$HOME|$PATH\" >> '" + log + "'\necho '2.1.300 (Claude Code)'");
    AgentProgram program{old, "unknown"};
    EXPECT_TRUE(ClaudeCodeFind::tooOld(program));
    EXPECT_TRUE(ClaudeCodeFind::tooOld(program));
    EXPECT_EQ(lineCount(log), 2);  // asked once, answered from memory after
    std::ifstream in(log);
    std::string first, env;
    std::getline(in, first);
    std::getline(in, env);
    // The script sees this fixed PATH and not the one of the test process.
    EXPECT_EQ(env.substr(env.find('|') + 1), "/usr/local/bin:/usr/bin:/bin");

    // Replaced in place with a new modification time: asked again.
    std::string fresh = script(home, "bin/claude", "echo run >> '" + log + "'\necho 2.1.400");
    // Access time is set to now and modification time to five seconds ahead. That makes it differ
    // from the remembered one even if both files were written within the same clock tick.
    struct timespec times[2] = {{0, UTIME_NOW}, {std::time(nullptr) + 5, 0}};
    ::utimensat(AT_FDCWD, fresh.c_str(), times, 0);
    EXPECT_FALSE(ClaudeCodeFind::tooOld(program));
    EXPECT_EQ(lineCount(log), 3);

    // Output that is no version is never kept, so every check asks again.
    std::string chatty = script(home, "bin2/claude", "echo run >> '" + log + "'\necho hello");
    AgentProgram c{chatty, "unknown"};
    EXPECT_FALSE(ClaudeCodeFind::tooOld(c));
    EXPECT_FALSE(ClaudeCodeFind::tooOld(c));
    // Two checks, two runs: the count goes from 3 to 5.
    EXPECT_EQ(lineCount(log), 5);

    // Ignores SIGTERM and never ends: killed after the grace; the check allows the run.
    std::string stuck = script(home, "bin3/claude", "trap '' TERM\nwhile :; do sleep 1; done");
    auto start = std::chrono::steady_clock::now();
    // With both limits at 0.3 seconds the call has to return well within the 3 seconds checked
    // below, although the script itself would loop forever.
    EXPECT_FALSE(ClaudeCodeFind::tooOld(AgentProgram{stuck, "unknown"}, {0.3, 0.3}));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
}
