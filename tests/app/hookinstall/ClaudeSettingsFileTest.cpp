/*
 * Exercises reading, replacing and moving aside one JSON settings file, with real files in a
 * temporary folder. The writing tests pass in the bytes the caller last saw, so a write can be
 * refused when the disk holds anything else. They then look at the target, its dated backup and
 * stray temporary files. A hook that runs just before the rename lets tests break or kill a write
 * halfway. For the crash, this same binary runs again as a child process, found through /proc.
 */
#include "Velmor/hookinstall/ClaudeSettingsFile.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <cstdlib>
#include <ctime>
#include <filesystem>

#include "tests/app/hookinstall/HookTestSupport.h"

// POSIX leaves it to the program to declare this variable; the crash test copies it to build the
// child's environment.
extern char** environ;

namespace velmor {
namespace {

using test::TempFolder;
using Kind = ClaudeSettingsFile::Failure::Kind;

// Gives names, not paths. directory_iterator promises no order, so the names are sorted before
// they are returned.
std::vector<std::string> backupsIn(const std::string& dir) {
    std::vector<std::string> out;
    for (const auto& e : std::filesystem::directory_iterator(dir)) {
        std::string name = e.path().filename().string();
        if (name.find(".bak-") != std::string::npos) out.push_back(name);
    }
    std::sort(out.begin(), out.end());
    return out;
}

// Finds temporary files by the .tmp- in their name. Finished and refused writes must leave none;
// the crash test expects exactly one.
std::vector<std::string> leftovers(const std::string& dir) {
    std::vector<std::string> out;
    for (const auto& e : std::filesystem::directory_iterator(dir)) {
        std::string name = e.path().filename().string();
        if (name.find(".tmp-") != std::string::npos) out.push_back(name);
    }
    return out;
}

// A missing file is a success without bytes, an empty file a success holding an empty string. The
// difference matters to write, where nullopt means that no file was seen.
TEST(ClaudeSettingsFileTest, ReadsObjectsBlankFilesAndNothing) {
    TempFolder dir;
    auto none = ClaudeSettingsFile::read(dir / "settings.json");
    ASSERT_TRUE(none);
    EXPECT_FALSE(none.value().bytes);

    for (std::string blank : {std::string(), std::string(" \r\n\t ")}) {
        test::spit(dir / "settings.json", blank);
        auto r = ClaudeSettingsFile::read(dir / "settings.json");
        ASSERT_TRUE(r);
        EXPECT_EQ(r.value().bytes, blank);
    }
    test::spit(dir / "settings.json", "{\"a\": 1}\n");
    EXPECT_EQ(ClaudeSettingsFile::read(dir / "settings.json").value().bytes, "{\"a\": 1}\n");
}

// The top level must be one object, so arrays, bare strings and a second value after the first are
// refused. So is the byte 0xFF, which cannot occur in UTF-8.
TEST(ClaudeSettingsFileTest, RefusesWhatItCannotUnderstand) {
    TempFolder dir;
    struct Case {
        std::string bytes;
        Kind kind;
    } cases[] = {
        {"[1, 2]", Kind::Invalid},        {"{\"a\": 1,}", Kind::Invalid},         {"\"text\"", Kind::Invalid},
        {"{\"a\": 1} {}", Kind::Invalid}, {"{\"bad\": \"\xFF\"}", Kind::Invalid},
    };
    for (const auto& c : cases) {
        test::spit(dir / "settings.json", c.bytes);
        auto r = ClaudeSettingsFile::read(dir / "settings.json");
        ASSERT_FALSE(r) << c.bytes;
        EXPECT_EQ(r.failure().kind, c.kind) << c.bytes;
        EXPECT_EQ(r.failure().name, "settings.json");
    }
    // A path that exists but is no regular file counts as Unreadable, neither as Invalid nor as
    // missing.
    std::filesystem::remove(dir / "settings.json");
    std::filesystem::create_directory(dir / "settings.json");
    auto folder = ClaudeSettingsFile::read(dir / "settings.json");
    ASSERT_FALSE(folder);
    EXPECT_EQ(folder.failure().kind, Kind::Unreadable);
    std::filesystem::remove(dir / "settings.json");
    // Opening a FIFO for reading normally blocks until a writer turns up, and none does here, so a
    // plain blocking open would stall the test run.
    ASSERT_EQ(::mkfifo((dir / "settings.json").c_str(), 0600), 0);
    auto fifo = ClaudeSettingsFile::read(dir / "settings.json");  // must not hang
    ASSERT_FALSE(fifo);
    EXPECT_EQ(fifo.failure().kind, Kind::Unreadable);
}

TEST(ClaudeSettingsFileTest, MessagesNameTheFile) {
    using F = ClaudeSettingsFile::Failure;
    // The extra parentheses keep the preprocessor from splitting the macro argument at the comma
    // inside the braces.
    EXPECT_EQ((F{Kind::Unreadable, "settings.json"}.message()),
              "settings.json cannot be read \u2014 Velmor has not touched it.");
    EXPECT_EQ((F{Kind::Invalid, "x.json"}.message()),
              "x.json is not valid JSON \u2014 Velmor has not touched it.");
    EXPECT_EQ((F{Kind::Changed, "settings.json"}.message()),
              "settings.json changed since the preview. Nothing was written \u2014 review it again.");
    EXPECT_EQ((F{Kind::BackupFailed, "settings.json"}.message()),
              "Could not back up settings.json. Nothing was written.");
    EXPECT_EQ((F{Kind::WriteFailed, "settings.json"}.message()),
              "Could not write settings.json. The original is untouched.");
    EXPECT_EQ((F{Kind::UnexpectedHooks, "settings.json"}.message()),
              "settings.json: \"hooks\" has an unexpected type \u2014 Velmor has not touched it.");
}

// With nullopt as the expected bytes, write creates the missing folders itself. The empty value in
// the result tells the caller that there was nothing to back up.
TEST(ClaudeSettingsFileTest, NewFileGetsItsFolderAndMode0600AndNoBackup) {
    TempFolder dir;
    std::string path = dir / "fresh/.claude/settings.json";
    auto r = ClaudeSettingsFile::write("{}\n", path, std::nullopt);
    ASSERT_TRUE(r);
    EXPECT_FALSE(r.value());
    EXPECT_EQ(test::slurp(path), "{}\n");
    EXPECT_EQ(test::modeOf(path), 0600u);
    EXPECT_TRUE(leftovers(dir / "fresh/.claude").empty());
}

TEST(ClaudeSettingsFileTest, ExistingFileKeepsItsModeAndGetsADatedBackup) {
    TempFolder dir;
    std::string path = dir / "settings.json";
    test::spit(path, "{\"old\": true}\n", 0644);
    ClaudeSettingsFile::WriteOptions options;
    options.now = test::fixedTime;
    auto first = ClaudeSettingsFile::write("{\"new\": 1}\n", path, std::string("{\"old\": true}\n"), options);
    ASSERT_TRUE(first);
    ASSERT_TRUE(first.value());
    EXPECT_EQ(*first.value(), path + ".bak-20260314-091502");
    EXPECT_EQ(test::slurp(*first.value()), "{\"old\": true}\n");
    // The backup takes the 0644 of the file it copies, not the 0600 of a new file, and the
    // replacement keeps 0644 as well.
    EXPECT_EQ(test::modeOf(*first.value()), 0644u);
    EXPECT_EQ(test::slurp(path), "{\"new\": 1}\n");
    EXPECT_EQ(test::modeOf(path), 0644u);

    // A second write in the same second takes the next free name.
    auto second = ClaudeSettingsFile::write("{\"newer\": 2}\n", path, std::string("{\"new\": 1}\n"), options);
    // Each write has to name what the previous one left on disk, or it would be refused as
    // Changed. With the clock standing still the suffix counts up from -2, so no earlier backup is
    // overwritten.
    ASSERT_TRUE(second);
    EXPECT_EQ(*second.value(), path + ".bak-20260314-091502-2");
    EXPECT_EQ(test::slurp(*second.value()), "{\"new\": 1}\n");
    auto third = ClaudeSettingsFile::write("{}\n", path, std::string("{\"newer\": 2}\n"), options);
    EXPECT_EQ(*third.value(), path + ".bak-20260314-091502-3");
    EXPECT_TRUE(leftovers(dir.path()).empty());
}

// The comparison is on raw bytes and on presence, so an empty file and one holding a single space
// differ although both are blank. A refusal has to come before any side effect: the disk keeps its
// content, and neither a backup nor a temporary file appears.
TEST(ClaudeSettingsFileTest, RefusesAFileThatChangedSinceThePreview) {
    TempFolder dir;
    std::string path = dir / "settings.json";
    struct Case {
        std::optional<std::string> onDisk;
        std::optional<std::string> expected;
    } cases[] = {
        {std::string("{\"a\":2}"), std::string("{\"a\":1}")},  // edited meanwhile
        {std::string("{}"), std::nullopt},                     // appeared meanwhile
        {std::nullopt, std::string("{}")},                     // deleted meanwhile
        {std::string(""), std::string(" ")},                   // whitespace differs
    };
    for (const auto& c : cases) {
        std::filesystem::remove(path);
        if (c.onDisk) test::spit(path, *c.onDisk);
        auto r = ClaudeSettingsFile::write("{\"mine\":1}\n", path, c.expected);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.failure().kind, Kind::Changed);
        if (c.onDisk)
            EXPECT_EQ(test::slurp(path), *c.onDisk);
        else
            EXPECT_FALSE(test::exists(path));
        EXPECT_TRUE(backupsIn(dir.path()).empty());
        EXPECT_TRUE(leftovers(dir.path()).empty());
    }
}

// The file keeps its bytes and mode under the new name, and the old path is free afterwards. The
// older backup planted first holds the plain dated name, which forces the -2 suffix.
TEST(ClaudeSettingsFileTest, MovingAsideRenamesToAFreeBackupOrRefusesAChangedFile) {
    TempFolder dir;
    const std::string path = dir / "settings.json";
    test::spit(dir / "settings.json.bak-20260314-091502", "older");
    test::spit(path, "{}\n", 0644);
    ClaudeSettingsFile::WriteOptions options{.now = test::fixedTime, .beforeRename = {}};

    // The first text is the same JSON with other spacing, the second is empty. Both are refused,
    // so an empty string does not work as a wildcard.
    for (const std::string& seen : {std::string("{ }\n"), std::string("")}) {
        auto refused = ClaudeSettingsFile::moveAside(path, seen, options);
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.failure().kind, Kind::Changed);
        EXPECT_EQ(test::slurp(path), "{}\n");
    }
    auto moved = ClaudeSettingsFile::moveAside(path, "{}\n", options);
    ASSERT_TRUE(moved) << moved.failure().message();
    EXPECT_EQ(moved.value(), dir / "settings.json.bak-20260314-091502-2");
    EXPECT_EQ(test::slurp(moved.value()), "{}\n");
    EXPECT_EQ(test::modeOf(moved.value()), 0644u);
    EXPECT_FALSE(test::exists(path));
    EXPECT_EQ(test::slurp(dir / "settings.json.bak-20260314-091502"), "older");

    auto gone = ClaudeSettingsFile::moveAside(path, "{}\n", options);
    ASSERT_FALSE(gone);
    EXPECT_EQ(gone.failure().kind, Kind::Changed);
}

// Renaming a temporary file over the link would turn the link into a regular file and leave the
// dotfiles copy stale. The write has to work on the link's target, whose 0640 mode is kept.
TEST(ClaudeSettingsFileTest, ALinkedSettingsFileReplacesItsTargetAndStaysALink) {
    TempFolder dir;
    test::spit(dir / "dotfiles/claude-settings.json", "{\"linked\": 1}\n", 0640);
    std::filesystem::create_directories(dir / ".claude");
    std::filesystem::create_symlink(dir / "dotfiles/claude-settings.json", dir / ".claude/settings.json");
    auto r = ClaudeSettingsFile::write("{\"linked\": 2}\n", dir / ".claude/settings.json",
                                       std::string("{\"linked\": 1}\n"));
    ASSERT_TRUE(r);
    EXPECT_TRUE(std::filesystem::is_symlink(dir / ".claude/settings.json"));
    EXPECT_EQ(test::slurp(dir / "dotfiles/claude-settings.json"), "{\"linked\": 2}\n");
    EXPECT_EQ(test::modeOf(dir / "dotfiles/claude-settings.json"), 0640u);
    ASSERT_TRUE(r.value());
    // The backup lands beside the link and takes the link's name, not that of the target in
    // dotfiles.
    EXPECT_EQ(std::filesystem::path(*r.value()).parent_path(), std::filesystem::path(dir / ".claude"));
    EXPECT_EQ(std::filesystem::path(*r.value()).filename().string().rfind("settings.json.bak-", 0), 0u);
    EXPECT_EQ(test::slurp(*r.value()), "{\"linked\": 1}\n");
    EXPECT_TRUE(leftovers(dir / "dotfiles").empty());
}

// A plain file cannot be renamed over a directory, so the last step fails. The result is
// WriteFailed and not Changed, which means the byte comparison is already past when the hook runs.
TEST(ClaudeSettingsFileTest, AFailedRenameLeavesTheOriginalAndNoTemporaryFile) {
    TempFolder dir;
    std::string path = dir / "settings.json";
    test::spit(path, "{\"keep\": 1}\n");
    ClaudeSettingsFile::WriteOptions options;
    // Something occupies the target's name as a folder by the time of the rename: rename fails.
    options.beforeRename = [&](const std::string&) {
        std::filesystem::rename(path, dir / "moved.json");
        std::filesystem::create_directories(path + "/inside");
    };
    auto r = ClaudeSettingsFile::write("{\"new\": 1}\n", path, std::string("{\"keep\": 1}\n"), options);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.failure().kind, Kind::WriteFailed);
    EXPECT_EQ(test::slurp(dir / "moved.json"), "{\"keep\": 1}\n");
    EXPECT_TRUE(leftovers(dir.path()).empty());
}

// The child half of the crash test: writes and dies between filling the temporary file and the
// rename. Run only by CrashMidWriteLeavesTheOriginalIntact.
TEST(ClaudeSettingsFileTest, DISABLED_CrashChild) {
    // Without the variable, as when all disabled tests are run by hand, the test fails here before
    // writing anything.
    const char* target = std::getenv("VELMOR_CRASH_TARGET");
    ASSERT_NE(target, nullptr);
    ClaudeSettingsFile::WriteOptions options;
    // _exit skips destructors and exit handlers, so nothing can tidy up the temporary file. Code
    // 77 tells the parent that the hook was reached; a write that returns instead ends in code 1.
    options.beforeRename = [](const std::string&) { ::_exit(77); };
    ClaudeSettingsFile::write("{\"half\": true}\n", target, test::slurp(target), options);
    ::_exit(1);
}

// The write has to die in a process of its own, because _exit would end the whole test run. The
// filter limits the child to the one disabled test.
TEST(ClaudeSettingsFileTest, CrashMidWriteLeavesTheOriginalIntact) {
    TempFolder dir;
    std::string path = dir / "settings.json";
    const std::string original = test::corpus("other-hooks.json");
    test::spit(path, original, 0644);

    std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    std::string filter = "--gtest_filter=ClaudeSettingsFileTest.DISABLED_CrashChild";
    std::string also = "--gtest_also_run_disabled_tests";
    char* argv[] = {self.data(), filter.data(), also.data(), nullptr};
    std::vector<std::string> envStore;
    for (char** e = environ; *e; ++e) envStore.emplace_back(*e);
    envStore.push_back("VELMOR_CRASH_TARGET=" + path);
    std::vector<char*> envp;
    // The pointers are taken after the last push_back: a growing vector moves its strings, which
    // could leave earlier pointers dangling.
    for (auto& s : envStore) envp.push_back(s.data());
    envp.push_back(nullptr);
    pid_t pid = 0;
    ASSERT_EQ(::posix_spawn(&pid, self.c_str(), nullptr, nullptr, argv, envp.data()), 0);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 77);

    EXPECT_EQ(test::slurp(path), original);
    EXPECT_EQ(test::modeOf(path), 0644u);
    auto left = leftovers(dir.path());
    ASSERT_EQ(left.size(), 1u);  // the crashed write's temporary file, full of the new bytes
    EXPECT_EQ(test::slurp(dir / left[0]), "{\"half\": true}\n");
    // The original still reads, and a later write goes through beside the leftover.
    ASSERT_TRUE(ClaudeSettingsFile::read(path));
    auto again = ClaudeSettingsFile::write("{\"whole\": true}\n", path, original);
    ASSERT_TRUE(again);
    EXPECT_EQ(test::slurp(path), "{\"whole\": true}\n");
    EXPECT_EQ(test::slurp(*again.value()), original);
}

// Opening a symlink for writing goes through to its target, so a temporary file opened at a
// planted name would overwrite victim with the new settings.
TEST(ClaudeSettingsFileTest, ATemporaryNameTakenByALinkIsNeverFollowed) {
    TempFolder dir;
    std::string path = dir / "settings.json";
    test::spit(path, "{}");
    test::spit(dir / "victim", "precious");
    // Plant links at every name this process could pick with the old fixed scheme; the write must
    // still go through and leave the victim alone.
    std::filesystem::create_symlink(dir / "victim", path + ".velmor-" + std::to_string(::getpid()));
    auto r = ClaudeSettingsFile::write("{\"x\": 1}\n", path, std::string("{}"));
    ASSERT_TRUE(r);
    EXPECT_EQ(test::slurp(dir / "victim"), "precious");
    EXPECT_EQ(test::slurp(path), "{\"x\": 1}\n");
}

}  // namespace
}  // namespace velmor
