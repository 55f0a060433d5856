/*
 * Exercises the file-level steps of the hook installer on their own, inside a temporary folder
 * made afresh for each test. The calls are static and take their paths as arguments, so nothing
 * carries over from one test to the next. One test installs a real built relay and then runs the
 * copy; the others feed in bad sources, bad names and a missing backup, and check the message or
 * what is left on disk.
 */
#include "Velmor/hookinstall/HookInstallerFiles.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <gtest/gtest.h>
#include <filesystem>

#include "VelmorBuildPaths.h"
#include "tests/app/hookinstall/HookTestSupport.h"

namespace velmor {
namespace {

using test::TempFolder;

TEST(HookInstallerFilesTest, CopiesTheBuiltRelayAndItRuns) {
    TempFolder dir;
    const std::string built = std::string(VELMOR_BIN_DIR) + "/velmor-hook";
    ASSERT_TRUE(test::exists(built)) << built;
    const std::string claude = dir / ".claude";
    // Two leftovers to deal with: a relay under another name, which has to go, and a file under
    // the final name with mode 0644, which has to get both new bytes and mode 0755.
    test::spit(claude + "/velmor/velmor-hook.py", "old python relay");
    test::spit(claude + "/velmor/velmor-hook", "older copy", 0644);

    ASSERT_TRUE(HookInstallerFiles::writeRelay(claude, built));
    const std::string copy = claude + "/velmor/velmor-hook";
    EXPECT_EQ(test::slurp(copy), test::slurp(built));
    EXPECT_EQ(test::modeOf(copy), 0755u);
    EXPECT_FALSE(test::exists(claude + "/velmor/velmor-hook.py"));
    // Exactly one name may remain in the folder, so a temporary file left behind by the copying
    // would fail here too.
    for (const auto& e : std::filesystem::directory_iterator(claude + "/velmor"))
        EXPECT_EQ(e.path().filename(), "velmor-hook");

    // The copy is a working program: with no event on its standard input it prints nothing and
    // ends with status 0, as the relay always does.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    std::string out = dir / "out";
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // The child gets just these two variables. Its home is the temporary folder and its runtime
    // folder is a path that was never created, so it can't reach the tester's own files or a
    // running app.
    std::string homeVar = "HOME=" + dir.path();
    std::string runtime = "XDG_RUNTIME_DIR=" + dir.path() + "/no-runtime";
    char* argv[] = {const_cast<char*>(copy.c_str()), nullptr};
    // These pointers borrow the strings' storage, so both strings must live until the spawn call
    // returns.
    char* envp[] = {homeVar.data(), runtime.data(), nullptr};
    pid_t pid = 0;
    ASSERT_EQ(::posix_spawn(&pid, copy.c_str(), &actions, nullptr, argv, envp), 0);
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    // Waiting comes before reading the output file, which is complete only once the child has
    // ended.
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(test::slurp(out), "");
}

TEST(HookInstallerFilesTest, RefusesAMissingOrNonExecutableRelay) {
    TempFolder dir;
    const std::string claude = dir / ".claude";
    auto missing = HookInstallerFiles::writeRelay(claude, dir / "nowhere/velmor-hook");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.message(), "The app is missing its compiled hook relay.");
    EXPECT_TRUE(test::exists(claude + "/velmor"));  // the folder made first stays
    test::spit(dir / "plain", "not a program", 0644);
    EXPECT_EQ(HookInstallerFiles::writeRelay(claude, dir / "plain").message(),
              "The app is missing its compiled hook relay.");
    // Folders normally carry execute bits, so a check of permissions alone would accept this one.
    std::filesystem::create_directories(dir / "adir");
    EXPECT_FALSE(HookInstallerFiles::writeRelay(claude, dir / "adir"));
    // An empty source fails with a different message from a path that leads nowhere.
    EXPECT_EQ(HookInstallerFiles::writeRelay(claude, "").message(), "The file doesn't exist.");
    EXPECT_FALSE(test::exists(claude + "/velmor/velmor-hook"));
}

TEST(HookInstallerFilesTest, MoveAsideRefusesNamesThatAreNotPlainNames) {
    TempFolder dir;
    const std::string claude = dir / ".claude";
    std::filesystem::create_directories(claude + "/skills/ok");
    std::filesystem::create_directories(dir / "aside");
    test::spit(dir / "outside", "x");
    // The empty name and "." mean the skills folder itself, ".." means its parent, and the last
    // two contain a slash. A plain name is a single path component below skills.
    for (const char* name : {"", ".", "..", "../outside", "a/b"})
        EXPECT_FALSE(HookInstallerFiles::moveAside(claude, name, dir / "aside")) << name;
    EXPECT_TRUE(test::exists(dir / "outside"));
    EXPECT_TRUE(HookInstallerFiles::moveAside(claude, "ok", dir / "aside"));
    EXPECT_FALSE(HookInstallerFiles::moveAside(claude, "ok", dir / "aside"));  // nothing left to move
}

TEST(HookInstallerFilesTest, RestoreReportsAnUnreadableBackup) {
    TempFolder dir;
    // The error text is the system's own wording with a full stop added.
    auto r = HookInstallerFiles::restoreBackup(dir / "gone.bak", dir / ".claude");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.status().message(), "No such file or directory.");
}

}  // namespace
}  // namespace velmor
