/*
 * Checks when an earlier yes to a shell command still lets the same command leave the sandbox
 * without asking. recordYes builds the yes from what is on disk at that moment: digests of the
 * files that define the command, and a print over the folder and the write roots.
 * GuardRules::decide then compares a new request and the session's write roots with it. Order
 * therefore matters in these tests: files made before recording are part of the yes, and files
 * made after it break it.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "shared/link/HelperWire.h"
#include "shared/link/HmacSha256.h"
#include "tests/helper/guard/GuardTestSupport.h"

namespace velmor {
namespace {

using test::TempFolder;

// A yes as the guard book records one: the shell words, the real folder, digests and a print.
CommandYes recordYes(const std::string& command, const std::string& folder,
                     std::vector<std::string> writeRoots) {
    CommandYes yes;
    // Only the first command of the line is kept, so callers pass a line holding exactly one.
    yes.words = GuardRules::shellWords(command).front();
    yes.folder = GuardRules::realOfLongestPart(GuardRules::fold(folder));
    yes.hashes = GuardRules::hashes(yes.words, yes.folder);
    // The command's folder is a root as well, so the print also notices changes there and not just
    // under the write roots.
    yes.roots = {yes.folder};
    yes.roots.insert(yes.roots.end(), writeRoots.begin(), writeRoots.end());
    // A folder set that yields no print leaves an empty string, which the caller has to rule out
    // before relying on the yes.
    yes.print = GuardRules::folderPrint(yes.roots).value_or("");
    return yes;
}

GuardRequest outside(const std::string& command, const std::string& cwd) {
    auto r = guardtest::bash(command, cwd);
    // Without a matching yes such a request ends in an ask, so an allow below can be put down to
    // the yes.
    r.leavesSandbox = true;
    return r;
}

TEST(CommandYeses, FileDigests) {
    TempFolder dir;
    // 1048576 bytes is the largest file that still gets a digest; one byte more is "odd".
    std::string exact(1048576, 'a');
    auto file = dir.write("exact", exact);
    EXPECT_EQ(GuardRules::hashFile(file), HelperWire::hex(HmacSha256::sha256(exact).data(), 32));
    EXPECT_EQ(GuardRules::hashFile(dir.write("big", exact + "b")), "odd");
    EXPECT_EQ(GuardRules::hashFile(dir / "missing"), "missing");
    // The target has a digest of its own, so "odd" shows that the link is not followed.
    std::filesystem::create_symlink(file, dir / "link");
    EXPECT_EQ(GuardRules::hashFile(dir / "link"), "odd");
    EXPECT_EQ(GuardRules::hashFile(dir.path()), "odd");
    EXPECT_EQ(GuardRules::hashFile("/dev/null"), "odd");

    auto mode = dir.write("mode");
    ::chmod(mode.c_str(), 0644);
    struct stat st {};
    ::lstat(mode.c_str(), &st);
    // The line opens with the mode in decimal: 0100000 for a regular file is 32768, 0644 is 420,
    // together 33188.
    EXPECT_EQ(GuardRules::entryLine(st).rfind("33188 ", 0), 0u);
}

TEST(CommandYeses, DigestsFollowTheFamilysDefiningFiles) {
    TempFolder dir;
    auto project = dir.folder("p");
    dir.write("p/Makefile", "test:\n\ttrue\n");
    // Names that do not exist are listed as "missing", so creating one later changes the digests.
    auto digests = GuardRules::hashes({"make", "test"}, project);
    EXPECT_EQ(digests.size(), 3u);
    EXPECT_EQ(digests[project + "/GNUmakefile"], "missing");
    EXPECT_EQ(digests[project + "/makefile"], "missing");
    // 64 characters are 32 digest bytes in hex, so the content was read.
    EXPECT_EQ(digests[project + "/Makefile"].size(), 64u);
    // No program at all: the folder itself is the only defining file, and it is odd.
    EXPECT_EQ(GuardRules::hashes({"A=1"}, project),
              (std::map<std::string, std::string>{{project + "/", "odd"}}));
    // A named script is pinned too.
    dir.write("p/run.sh", "echo hi\n");
    auto script = GuardRules::hashes({"./run.sh"}, project);
    EXPECT_EQ(script.count(project + "/run.sh"), 1u);
}

TEST(CommandYeses, AYesHoldsOnlyWhileNothingChanged) {
    TempFolder dir;
    auto project = dir.folder("p");
    dir.write("p/Makefile", "test:\n\ttrue\n");
    dir.write("p/src/a.c", "int a;\n");
    auto roots = dir.folder("out");
    GuardContext context;
    context.writeRoots = {roots};
    auto yes = recordYes("make test", project, {roots});
    ASSERT_FALSE(yes.print.empty());
    context.yeses = {yes};
    auto allowed = [&](const std::string& command) {
        return GuardRules::decide(outside(command, project), context) == GuardVerdict::allow();
    };
    EXPECT_TRUE(allowed("make test"));
    // Spacing is lost when the line is split into words, so this is the same command.
    EXPECT_TRUE(allowed("make  test"));
    // A redirection or a second command does something the yes never covered, even though its
    // words come first.
    EXPECT_FALSE(allowed("make test > log"));
    EXPECT_FALSE(allowed("make test; ls"));
    EXPECT_FALSE(allowed("make check"));
    // Reading changes nothing; a new file under a root or a new defining file breaks the yes.
    std::ifstream(project + "/src/a.c").get();
    EXPECT_TRUE(allowed("make test"));
    // This lands in the write root, not in the project, so the print has to cover both.
    dir.write("out/new");
    EXPECT_FALSE(allowed("make test"));
    context.yeses = {recordYes("make test", project, {roots})};
    EXPECT_TRUE(allowed("make test"));
    // The digests held this name as "missing", and it is also a new entry under the project root.
    dir.write("p/GNUmakefile", "x");
    EXPECT_FALSE(allowed("make test"));
    // A session writing somewhere the yes never covered.
    context.yeses = {recordYes("make test", project, {roots})};
    // Nothing under the old roots changes here; the wider list of write roots is enough to break
    // the yes.
    context.writeRoots.push_back(dir.folder("elsewhere"));
    EXPECT_FALSE(allowed("make test"));
    // A differently spelt folder is not the yes's folder.
    context.writeRoots = {roots};
    auto upper = dir.folder("P");
    EXPECT_EQ(GuardRules::decide(outside("make test", upper), context),
              GuardVerdict::ask(GuardAsk::outsideSandbox("make test")));
}

TEST(CommandYeses, PrintsOfNestedRootsAndOfTooManyNames) {
    TempFolder dir;
    auto outer = dir.folder("outer");
    auto inner = dir.folder("outer/inner");
    dir.write("outer/inner/f");
    // A root inside another adds nothing, whereas the inner one alone gives a different print.
    EXPECT_EQ(GuardRules::folderPrint({inner, outer}), GuardRules::folderPrint({outer}));
    EXPECT_NE(GuardRules::folderPrint({inner}), GuardRules::folderPrint({outer}));
    EXPECT_FALSE(GuardRules::folderPrint({dir / "missing"}));

    auto many = dir.folder("many");
    // Exactly 100000 names still give a print, and the one added afterwards gives none. Each file
    // is closed at once so the loop does not run out of descriptors.
    for (int i = 0; i < 100000; ++i) {
        int fd = ::open((many + "/" + std::to_string(i)).c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600);
        ::close(fd);
    }
    EXPECT_TRUE(GuardRules::folderPrint({many}));
    int fd = ::open((many + "/one-more").c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600);
    ::close(fd);
    EXPECT_FALSE(GuardRules::folderPrint({many}));
}

// A shell may expand such words differently on each run, so the same text could stand for another
// command. An empty list holds nothing to expand and passes.
TEST(CommandYeses, Grantable) {
    EXPECT_FALSE(GuardRules::grantable({"rm", "-rf", "$X"}));
    EXPECT_FALSE(GuardRules::grantable({"ls", "*.txt"}));
    EXPECT_FALSE(GuardRules::grantable({"cat", "a?"}));
    EXPECT_FALSE(GuardRules::grantable({"ls", "[ab]"}));
    EXPECT_TRUE(GuardRules::grantable({"ls", "a", "b"}));
    EXPECT_TRUE(GuardRules::grantable({}));
}

}  // namespace
}  // namespace velmor
