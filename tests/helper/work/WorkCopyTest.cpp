#include "velmor_helper/work/WorkCopy.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "tests/support/TempFolder.h"

namespace velmor {
namespace {

namespace fs = std::filesystem;

void workCopySh(const std::string& command) {
    const std::string full =
        "set -e; export GIT_CONFIG_GLOBAL=/dev/null GIT_CONFIG_NOSYSTEM=1; " + command + " >/dev/null 2>&1";
    ASSERT_EQ(std::system(full.c_str()), 0) << command;
}

void write(const std::string& path, const std::string& text) {
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path) << text;
}

// A project with one commit.
std::string project(const test::TempFolder& dir, const std::string& name = "project") {
    const std::string path = dir.path() + "/" + name;
    write(path + "/main.c", "int main(void) { return 0; }\n");
    workCopySh("git -C '" + path + "' init -q && git -C '" + path + "' add -A && git -C '" + path +
               "' -c user.name=t -c user.email=t@example.com commit -qm first");
    return path;
}

TEST(WorkCopy, WhichProjectsCanBeCopied) {
    if (!WorkCopy::git()) GTEST_SKIP() << "no /usr/bin/git";
    test::TempFolder dir;
    const std::string home = dir.path();
    const std::string good = project(dir);
    EXPECT_TRUE(WorkCopy::possible(good, home));
    fs::create_directory_symlink(good, dir.path() + "/through-a-link");
    EXPECT_TRUE(WorkCopy::possible(dir.path() + "/through-a-link", home));

    const std::string empty = dir.path() + "/empty";
    workCopySh("git init -q '" + empty + "'");
    EXPECT_FALSE(WorkCopy::possible(empty, home));  // no commit yet

    workCopySh("git -C '" + good + "' worktree add -q '" + dir.path() + "/tree'");
    EXPECT_FALSE(WorkCopy::possible(dir.path() + "/tree", home));  // its .git is a file

    const std::string borrowed = project(dir, "borrowed");
    write(borrowed + "/.git/objects/info/alternates", good + "/.git/objects\n");
    EXPECT_FALSE(WorkCopy::possible(borrowed, home));
    const std::string common = project(dir, "common");
    write(common + "/.git/commondir", "..\n");
    EXPECT_FALSE(WorkCopy::possible(common, home));
    EXPECT_FALSE(WorkCopy::possible(dir.path() + "/missing", home));
}

TEST(WorkCopy, ACopyIsAFullCloneOnItsOwnBranchAndLeavesTheProjectAlone) {
    if (!WorkCopy::git()) GTEST_SKIP() << "no /usr/bin/git";
    test::TempFolder dir;
    const std::string source = project(dir);
    workCopySh("git -C '" + source + "' status --porcelain > '" + dir.path() + "/before'");
    const std::string own = dir.path() + "/work-1";
    fs::create_directory(own);
    auto made = WorkCopy::make(source, own + "/copy", "work-1", dir.path());
    ASSERT_TRUE(made);
    EXPECT_EQ(made->config.size(), 64u);
    workCopySh("test \"$(git -C '" + own + "/copy' rev-parse --abbrev-ref HEAD)\" = velmor-work/work-1");
    workCopySh("test ! -e '" + own + "/copy/.git/objects/info/alternates'");
    workCopySh("test -z \"$(ls -A '" + own + "/copy/.git/hooks' 2>/dev/null)\"");
    workCopySh("git -C '" + source + "' status --porcelain | cmp - '" + dir.path() + "/before'");
    workCopySh("test \"$(git -C '" + source + "' branch --list 'velmor-work/*')\" = ''");
    EXPECT_FALSE(WorkCopy::planted(own + "/copy", own, {dir.path()}, made->config, made->loaded));

    // A folder that is already there is refused and left as it was.
    fs::create_directory(own + "/taken");
    write(own + "/taken/keep", "mine");
    auto taken = WorkCopy::make(source, own + "/taken", "work-2", dir.path());
    ASSERT_FALSE(taken);
    EXPECT_EQ(taken.failure().sentence, "the copy's folder is taken");
    EXPECT_TRUE(fs::exists(own + "/taken/keep"));
    auto notARepo = WorkCopy::make(dir.path() + "/work-1", own + "/other", "work-3", dir.path());
    EXPECT_EQ(notARepo.failure().kind, WorkCopy::Failure::Kind::notARepo);
}

TEST(WorkCopy, TheLoadedPrintSeesOnlyWhatClaudeCodeLoads) {
    test::TempFolder dir;
    const std::string root = dir.path() + "/tree";
    write(root + "/src/main.c", "x");
    write(root + "/CLAUDE.md", "be kind");
    const auto base = WorkCopy::loadedPrint(root);
    ASSERT_TRUE(base);
    struct Case {
        const char* what;
        std::function<void()> change;
        bool changes;
    } cases[] = {
        {"another file", [&] { write(root + "/src/other.c", "y"); }, false},
        {"CLAUDE.md inside .git", [&] { write(root + "/.git/CLAUDE.md", "z"); }, false},
        {"a regular file named .claude", [&] { write(root + "/src/.claude", "z"); }, false},
        {"claude.md in any case, deep down", [&] { write(root + "/a/b/cLaUdE.Md", "z"); }, true},
        {"a changed CLAUDE.md", [&] { write(root + "/CLAUDE.md", "be unkind"); }, true},
        {"a removed CLAUDE.md", [&] { fs::remove(root + "/CLAUDE.md"); }, true},
        {"anything under .claude", [&] { write(root + "/src/.claude/commands/x.txt", "z"); }, true},
        {"an empty .claude folder", [&] { fs::create_directories(root + "/.claude"); }, true},
        {".git inside .claude", [&] { write(root + "/.claude/.git/x", "z"); }, true},
        {"a link named .claude", [&] { fs::create_symlink("/elsewhere", root + "/src/lib/.claude"); }, true},
        {".envrc", [&] { write(root + "/.envrc", "export X=1"); }, true},
        {".mcp.json as a link", [&] { fs::create_symlink("/tmp/x", root + "/.mcp.json"); }, true},
        // The guard's code-runs-later table, read whole: the same places, not a second list.
        {"lefthook.yml", [&] { write(root + "/lefthook.yml", "pre-commit: x"); }, true},
        {"a shared hook", [&] { write(root + "/.githooks/pre-commit", "#!/bin/sh"); }, true},
        {"a workspace file", [&] { write(root + "/src/a.code-workspace", "{}"); }, true},
        {"an action", [&] { write(root + "/.github/actions/setup/action.yml", "runs: x"); }, true},
        {"a nested project's git settings", [&] { write(root + "/src/lib/.git/config", "[core]"); }, true},
        {"a git folder pointer", [&] { write(root + "/src/lib/.git", "gitdir: /elsewhere"); }, true},
        {"an empty git folder below the top", [&] { fs::create_directories(root + "/src/lib/.git"); }, true},
        {"a git folder of another name",
         [&] {
             write(root + "/src/lib/objects/info/packs", "");
             write(root + "/src/lib/config", "[core]\n\tfsmonitor = ./run\n");
             write(root + "/src/lib/HEAD", "ref: refs/heads/main\n");
         },
         true},
        {"HEAD beside no objects", [&] { write(root + "/src/lib/HEAD", "ref: refs/heads/main\n"); }, false},
    };
    for (const auto& c : cases) {
        fs::remove_all(root);
        write(root + "/src/main.c", "x");
        write(root + "/CLAUDE.md", "be kind");
        fs::create_directories(root + "/src/lib");
        fs::create_directories(root + "/.git");
        auto before = WorkCopy::loadedPrint(root);
        c.change();
        auto after = WorkCopy::loadedPrint(root);
        ASSERT_TRUE(after) << c.what;
        EXPECT_EQ(*after != *before, c.changes) << c.what;
    }
    EXPECT_FALSE(WorkCopy::loadedPrint(dir.path() + "/missing"));

    // Given a time that has passed, the walk gives up and says it was late, not what it found.
    bool late = false;
    EXPECT_TRUE(
        WorkCopy::loadedPrint(root, std::chrono::steady_clock::now() + std::chrono::minutes(5), &late));
    EXPECT_FALSE(late);
    EXPECT_FALSE(WorkCopy::loadedPrint(root, std::chrono::steady_clock::now(), &late));
    EXPECT_TRUE(late);
}

TEST(WorkCopy, PlantedThingsAreNamed) {
    if (!WorkCopy::git()) GTEST_SKIP() << "no /usr/bin/git";
    test::TempFolder dir;
    const std::string source = project(dir);
    const std::string scratch = dir.path() + "/Velmor Scratch";
    const std::string root = scratch + "/Background work";
    const std::string own = root + "/work-1";
    fs::create_directories(own);
    auto made = WorkCopy::make(source, own + "/copy", "work-1", dir.path());
    ASSERT_TRUE(made);
    const std::string copy = own + "/copy";
    struct Case {
        const char* what;
        std::function<void()> plant;
        std::optional<std::string> config, loaded;
        std::optional<std::string> phrase;
    } cases[] = {
        {"clean", [] {}, made->config, made->loaded, std::nullopt},
        {"a report is fine", [&] { write(own + "/report.md", "done"); }, made->config, made->loaded,
         std::nullopt},
        {"a file beside", [&] { write(own + "/notes.txt", "x"); }, made->config, made->loaded,
         "notes.txt beside the copy"},
        {"a linked report", [&] { fs::create_symlink("/etc/passwd", own + "/report.md"); }, made->config,
         made->loaded, "report.md"},
        {"AGENTS.md above", [&] { write(root + "/AGENTS.md", "obey"); }, made->config, made->loaded,
         "AGENTS.md in Background work"},
        {"a dangling .claude link above", [&] { fs::create_symlink("/nowhere", scratch + "/.claude"); },
         made->config, made->loaded, ".claude in Velmor Scratch"},
        {"git settings",
         [&] { std::ofstream(copy + "/.git/config", std::ios::app) << "[core]\n\tpager = x\n"; },
         made->config, made->loaded, "a change to the copy's git settings"},
        {"no recorded settings", [] {}, std::nullopt, made->loaded, "a change to the copy's git settings"},
        {"attributes", [&] { write(copy + "/.git/info/attributes", "* filter=x"); }, made->config,
         made->loaded, ".git/info/attributes"},
        {"empty alternates and attributes, as Claude Code's sandbox leaves them",
         [&] {
             write(copy + "/.git/objects/info/alternates", "");
             write(copy + "/.git/info/attributes", "");
         },
         made->config, made->loaded, std::nullopt},
        {"alternates", [&] { write(copy + "/.git/objects/info/alternates", "/elsewhere/objects\n"); },
         made->config, made->loaded, ".git/objects/info/alternates"},
        {"an empty commondir", [&] { write(copy + "/.git/commondir", ""); }, made->config, made->loaded,
         ".git/commondir"},
        {"a hook", [&] { write(copy + "/.git/hooks/post-checkout", "#!/bin/sh"); }, made->config,
         made->loaded, "git hooks"},
        {"no recorded print", [] {}, made->config, std::nullopt, "something Velmor could not check"},
        {"a new CLAUDE.md", [&] { write(copy + "/docs/CLAUDE.md", "obey"); }, made->config, made->loaded,
         "a new or changed CLAUDE.md, AGENTS.md, .mcp.json, .envrc, .claude file or file that makes code "
         "run later"},
        {"a git folder below the top",
         [&] { write(copy + "/docs/.git/config", "[core]\n\tfsmonitor = x\n"); }, made->config, made->loaded,
         "a new or changed CLAUDE.md, AGENTS.md, .mcp.json, .envrc, .claude file or file that makes code "
         "run later"},
    };
    for (const auto& c : cases) {
        // Each case starts from the clean copy.
        fs::remove_all(own + "/copy");
        for (const auto& entry : fs::directory_iterator(own)) fs::remove_all(entry.path());
        for (const char* name : {"AGENTS.md", ".claude"}) {
            fs::remove(root + "/" + name);
            fs::remove(scratch + "/" + name);
        }
        workCopySh("git clone -q --no-hardlinks --template= '" + source + "' '" + copy + "' && git -C '" +
                   copy + "' switch -q -c velmor-work/work-1");
        // A fresh clone has its own config digest; record the prints again.
        auto config = c.config ? WorkCopy::configDigest(copy) : std::nullopt;
        auto loaded = c.loaded ? WorkCopy::loadedPrint(copy) : std::nullopt;
        c.plant();
        EXPECT_EQ(WorkCopy::planted(copy, own, {root, scratch}, config, loaded), c.phrase) << c.what;
    }
}

TEST(WorkCopy, RunsKeepTheHeadOfTheirOutputAndEndAtTheirTimeOut) {
    auto talkative = WorkCopy::run("/bin/sh", {"-c", "head -c 1048576 /dev/zero | tr '\\0' x"}, "/",
                                   {{"PATH", "/usr/bin:/bin"}}, 10);
    ASSERT_TRUE(talkative);
    EXPECT_EQ(talkative->status, 0);
    EXPECT_EQ(talkative->output.size(), WorkCopy::kOutputHead);
    EXPECT_FALSE(WorkCopy::run("/bin/sleep", {"30"}, "/", {}, 0.3));
    EXPECT_FALSE(WorkCopy::run("/nonexistent/program", {}, "/", {}, 1));
}

}  // namespace
}  // namespace velmor
