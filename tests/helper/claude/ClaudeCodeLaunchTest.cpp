/*
 * Checks the two parts of a launch that other code relies on: the environment for the child and
 * the pair of canary files behind a sweep. buildEnvironment filters a base map, sets its own
 * defaults and lays the overrides on top; the run tag comes in later, through childEnvironment,
 * from the launch's own tag. A sweep stores the inode numbers of its two files, and intact
 * compares them with what lies at those paths now. The numbers must therefore be recorded after
 * the files are made and again whenever a file is replaced on purpose.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "velmor_helper/claude/ClaudeCodeLaunch.h"

using namespace velmor;
namespace fs = std::filesystem;

TEST(ClaudeCodeLaunch, ChildEnvironmentDropsProductAndClaudeMarks) {
    // Holds names that must go and near misses that must stay. The match is on the start of the
    // name and on its case, so velmor_lower and MY_VELMOR_X are kept.
    ClaudeCodeLaunch::Environment base{{"VELMOR_RUN_TAG", "outer"},   {"VELMOR_X", "1"},
                                       {"CLAUDECODE", "1"},           {"CLAUDE_CODE_ENTRYPOINT", "cli"},
                                       {"CLAUDE_CODE_SSE_PORT", "9"}, {"CLAUDE_AGENT_SDK_VERSION", "1"},
                                       {"DISABLE_AUTOUPDATER", "0"},  {"velmor_lower", "kept"},
                                       {"MY_VELMOR_X", "kept"},       {"PATH", "/usr/bin"}};
    auto env = ClaudeCodeLaunch::buildEnvironment(base, {});
    // DISABLE_AUTOUPDATER was "0" in the base and comes out as "1": the default overwrites an
    // inherited value.
    EXPECT_EQ(env, (ClaudeCodeLaunch::Environment{{"CLAUDE_CODE_DISABLE_NONESSENTIAL_TRAFFIC", "1"},
                                                  {"DISABLE_AUTOUPDATER", "1"},
                                                  {"MY_VELMOR_X", "kept"},
                                                  {"PATH", "/usr/bin"},
                                                  {"velmor_lower", "kept"}}));

    // Overrides come after the filter and the defaults, so CLAUDECODE and the "0" stay as given.
    // The run tag is the exception and is removed even from the overrides, so a caller cannot pass
    // a forged one.
    auto overridden = ClaudeCodeLaunch::buildEnvironment(
        base, {{"VELMOR_RUN_TAG", "forged"}, {"CLAUDECODE", "given"}, {"DISABLE_AUTOUPDATER", "0"}});
    EXPECT_EQ(overridden.count("VELMOR_RUN_TAG"), 0u);
    EXPECT_EQ(overridden.at("CLAUDECODE"), "given");
    EXPECT_EQ(overridden.at("DISABLE_AUTOUPDATER"), "0");

    ClaudeCodeLaunch launch;
    launch.environment = env;
    launch.tag = "ABC";
    EXPECT_EQ(launch.childEnvironment().at("VELMOR_RUN_TAG"), "ABC");
    EXPECT_EQ(launch.tagEntry(), "VELMOR_RUN_TAG=ABC");
}

TEST(ClaudeCodeLaunch, SweepIsIntactOnlyWhileBothCanariesAreTheStartersFiles) {
    // The process id in the name keeps test runs at the same time apart, and the folder is cleared
    // first in case an earlier process with the same id left one.
    fs::path dir = fs::temp_directory_path() / ("velmor-launch-test-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    auto make = [&](const std::string& name) {
        std::ofstream(dir / name).put('\0');
        return (dir / name).string();
    };
    ClaudeCodeLaunch::Sweep sweep{"/bin/true", make("r.open"), make("r.deny"), {}};
    // The order matters: the first number belongs to allowed and the second to canary.
    sweep.inodes = {ClaudeCodeLaunch::Sweep::inode(sweep.allowed),
                    ClaudeCodeLaunch::Sweep::inode(sweep.canary)};
    EXPECT_TRUE(sweep.intact());

    EXPECT_FALSE(ClaudeCodeLaunch::Sweep::inode(dir.string()));  // a folder
    EXPECT_FALSE(ClaudeCodeLaunch::Sweep::inode((dir / "missing").string()));

    // Replaced by a link to a regular file of the user.
    std::string target = make("target");
    fs::remove(sweep.canary);
    // The target is a regular file of the same user, so a check that followed the link would
    // accept it. The link itself must give no inode.
    fs::create_symlink(target, sweep.canary);
    EXPECT_FALSE(ClaudeCodeLaunch::Sweep::inode(sweep.canary));
    EXPECT_FALSE(sweep.intact());

    // Deleted and made again under the same name (the old file kept alive, so its inode is not reused).
    fs::remove(sweep.canary);
    make("r.deny");
    // Once the new file's number is recorded the pair counts as intact again, so only a mismatch
    // with the record was at issue.
    sweep.inodes[1] = ClaudeCodeLaunch::Sweep::inode(sweep.canary);
    EXPECT_TRUE(sweep.intact());
    std::string keep = (dir / "old").string();
    // Renaming keeps the old inode in use. Had the file been deleted, the file system could give
    // the same number to the new one and the change would not show.
    fs::rename(sweep.allowed, keep);
    make("r.open");
    EXPECT_FALSE(sweep.intact());

    // Both files exist here, but the first number was never recorded. A missing number counts as
    // not intact.
    ClaudeCodeLaunch::Sweep unread{"/bin/true", sweep.allowed, sweep.canary, {std::nullopt, 1}};
    EXPECT_FALSE(unread.intact());
    fs::remove_all(dir);
}
