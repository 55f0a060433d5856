/*
 * Checks how GuardRules reads the paths a command may write out of its text, and how it judges
 * requests against a handed-in folder. A command text passes through targetsOf, which splits it
 * into words before writeTargets picks the targets. The folder tests put real links, pipes,
 * sockets and files on disk, since linkedInside, oddFile and handInRule answer from what lies
 * there. Each of them makes its own TempFolder, so no test depends on another or on their order.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <cstring>

#include <filesystem>

#include "tests/helper/guard/GuardTestSupport.h"
#include "velmor_helper/guard/GuardTables.h"

namespace velmor {
namespace {

using test::TempFolder;
using List = std::vector<std::string>;

List targetsOf(const std::string& text, bool quoteAware = false) {
    return GuardRules::writeTargets(quoteAware ? GuardRules::shellWords(text)
                                               : GuardRules::commandWords(text));
}

TEST(WriteTargets, EveryRuleOfTheReading) {
    // Lists are compared whole, so order counts. The reading would rather name too much than too
    // little: "ls 2>&1" yields "1" as if it were a file, "sed -i" yields its script too, and "echo
    // cp a b" is read as a copy. A copy names the destination and the source's name under it, as
    // "dest" may be a folder: "cp -r src dest" gives "dest" and "dest/src". Unpacking cannot know
    // the file names, so "out/_" stands for something inside "out".
    const std::pair<const char*, List> cases[] = {
        {"echo hi > out.txt; cat a >> log", {"out.txt", "log"}},
        {"ls 2>&1", {"1"}},
        {"cat < in", {}},
        {"git log | tee -a notes/log.txt", {"notes/log.txt"}},
        {"sed -i '' s/a/b/ file.txt", {"s/a/b/", "file.txt"}},
        {"sed s/a/b/ file.txt", {}},
        {"perl -pi -e s/x/y/ f.txt", {}},
        {"cp -r src dest", {"dest", "dest/src"}},
        {"cp -t out a b", {"out", "out/a", "out/b"}},
        {"mv a", {"a"}},
        {"cp", {}},
        {"cp a b dir/", {"dir/", "dir//a", "dir//b"}},
        {"curl -o page.html https://x.example/", {"page.html"}},
        {"curl -O https://x.example/f", {}},
        {"wget -O f.zip https://x.example/", {"f.zip"}},
        {"tar -xf a.tar -C out", {"out/_"}},
        {"unzip a.zip -d dest", {"dest/_"}},
        {"echo cp a b", {"b", "b/a"}},
        {"sudo tee /etc/x", {"/etc/x"}},
    };
    for (const auto& [text, targets] : cases) EXPECT_EQ(targetsOf(text), targets) << text;
}

// A repeated program word names nothing its first appearance did not: each target comes once.
TEST(WriteTargets, RepeatedProgramWordsKeepEachTargetOnce) {
    // The first "tee" makes the words after it targets: "tee", "tee" and "a", of which the
    // repeated one is dropped.
    EXPECT_EQ(targetsOf("tee tee tee a"), (List{"tee", "a"}));
    // The last word is the destination and the words before it are sources, so "cp" comes under
    // "d" once.
    EXPECT_EQ(targetsOf("cp cp cp d"), (List{"d", "d/cp"}));
    std::string huge;
    // Starting afresh at each of 20,000 program words and reading to the end would take about 200
    // million steps.
    for (int i = 0; i < 20000; ++i) huge += "tee ";
    EXPECT_EQ(targetsOf(huge), (List{"tee"}));
}

TEST(WriteTargets, UnderComparesExactLetters) {
    EXPECT_TRUE(GuardRules::under("/Users/p/Hand/x", "/Users/p/Hand"));
    // "Handy" begins with the letters of "Hand", so a bare prefix comparison would wrongly put it
    // inside; the next character has to be a slash.
    EXPECT_FALSE(GuardRules::under("/Users/p/Handy", "/Users/p/Hand"));
    // The root already ends in a slash, so adding another before comparing would lose everything
    // under it.
    EXPECT_TRUE(GuardRules::under("/anything", "/"));
    // On Linux a folder spelt with other letters is another folder: it is not inside.
    EXPECT_FALSE(GuardRules::under("/Users/p/Hand/x", "/users/p/hand"));
}

TEST(WriteTargets, ProgramWordsAndFirstForm) {
    // Assignments, "env", "nice" and their options are dropped, but the value "5" stays: the
    // reading does not know that "-n" takes one.
    EXPECT_EQ(GuardRules::programWords({"FOO=1", "env", "-i", "BAR=2", "nice", "-n", "5", "make"}),
              (List{"5", "make"}));
    // An equals sign alone does not make an assignment; a leading option is kept.
    EXPECT_EQ(GuardRules::programWords({"--opt=1", "x"}), (List{"--opt=1", "x"}));
    EXPECT_TRUE(GuardRules::programWords({"A=1"}).empty());
    auto form = GuardRules::firstForm(GuardTables::appleEvents(), {{"echo", "x"}, {"osascript", "-e", "y"}});
    ASSERT_TRUE(form);
    EXPECT_EQ(form->id, "A.osascript");
}

TEST(HandIn, WalkOfAHandedInFolder) {
    TempFolder dir;
    auto plain = dir.folder("plain");
    dir.write("plain/a.txt");
    // A symbolic link leading out does not stop the walk. Reading through such a link is refused
    // by handInRule instead, as the "Hand/link" case below shows.
    std::filesystem::create_symlink("/etc/passwd", dir / "plain/out");
    EXPECT_FALSE(GuardRules::linkedInside(plain));

    auto hard = dir.folder("hard");
    dir.write("hard/a");
    std::filesystem::create_hard_link(dir / "hard/a", dir / "hard/b");
    EXPECT_EQ(GuardRules::linkedInside(hard), "a file in it has a second name");

    auto fifo = dir.folder("fifo");
    ASSERT_EQ(::mkfifo((dir / "fifo/p").c_str(), 0600), 0);
    EXPECT_EQ(GuardRules::linkedInside(fifo), "a file in it is not a plain file");

    auto sockets = dir.folder("sock");
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    auto socketPath = dir / "sock/s";
    // The socket address holds a fixed array and strcpy also writes the closing zero, so the path
    // must be strictly shorter than the array.
    ASSERT_LT(socketPath.size(), sizeof(address.sun_path));
    std::strcpy(address.sun_path, socketPath.c_str());
    // Binding creates the socket's entry in the folder, and closing the descriptor leaves it there
    // for the walk to find.
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ::close(fd);
    EXPECT_EQ(GuardRules::linkedInside(sockets), "a file in it is not a plain file");
    EXPECT_FALSE(GuardRules::linkedInside(dir / "missing"));
}

TEST(HandIn, TwentyThousandEntriesPassAndOneMoreIsTooBig) {
    TempFolder dir;
    auto big = dir.folder("big");
    dir.folder("big/sub");
    for (int i = 0; i < 19999; ++i) {
        // Each file is closed at once, as thousands of open descriptors would pass the usual limit
        // of a process.
        int fd = ::open((big + "/sub/f" + std::to_string(i)).c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600);
        ::close(fd);
    }
    EXPECT_FALSE(GuardRules::linkedInside(big));  // 19,999 files and the folder "sub"
    int fd = ::open((big + "/one-more").c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600);
    ::close(fd);
    EXPECT_EQ(GuardRules::linkedInside(big), "the folder is too big to look through first");
}

TEST(HandIn, RuleOverEachKindAndPath) {
    TempFolder dir;
    auto hand = dir.folder("Hand");
    dir.write("Hand/a.txt");
    auto clean = dir.folder("Hand/clean");
    dir.write("Hand/clean/b.txt");
    dir.write("outside.txt");
    std::filesystem::create_symlink(dir / "outside.txt", dir / "Hand/link");
    dir.write("Hand/h1");
    std::filesystem::create_hard_link(dir / "Hand/h1", dir / "Hand/h2");
    const std::string only = GuardRules::kHandInOnly;
    struct Case {
        GuardRequest request;
        std::optional<std::string> answer;
    };
    GuardRequest door;
    door.kind = GuardRequest::Kind::Door;
    GuardRequest fetch;
    fetch.kind = GuardRequest::Kind::WebFetch;
    // A search without paths is judged by its folder: "clean" passes, while "Hand" is refused
    // because h1 and h2 name the same file. Reading a.txt still passes, as only the file asked for
    // counts there. A missing file gets no refusal, and a door call passes where a web fetch does
    // not.
    const Case cases[] = {
        {guardtest::read({hand + "/a.txt"}, hand), std::nullopt},
        {guardtest::read({"a.txt"}, hand), std::nullopt},
        {guardtest::read({}, clean, "Grep"), std::nullopt},
        {guardtest::read({}, hand, "Grep"), "Velmor does not search there: a file in it has a second name."},
        {guardtest::read({"~/x"}, hand), only},
        {guardtest::read({hand + "/link"}, hand), only},
        {guardtest::read({dir / "hand/a.txt"}, hand), only},
        {guardtest::read({hand + "/../outside.txt"}, hand), only},
        {guardtest::read({hand + "/h1"}, hand), std::string(GuardRules::kSecondNameFile)},
        {guardtest::read({hand + "/missing"}, hand), std::nullopt},
        {guardtest::bash("cat a.txt", hand), only},
        {guardtest::write({hand + "/a.txt"}, hand), only},
        {fetch, only},
        {door, std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(GuardRules::handInRule(c.request, hand), c.answer)
            << ::testing::PrintToString(c.request.paths);
    // Everything lies under "/", so only the kind of file is left to refuse here.
    EXPECT_EQ(GuardRules::handInRule(guardtest::read({"/dev/null"}, "/"), "/"),
              std::string(GuardRules::kNotPlainFile));
    EXPECT_EQ(GuardRules::handInRule(guardtest::read({"~/x"}, "/"), "/home"), only);
}

TEST(HandIn, OddFiles) {
    TempFolder dir;
    dir.write("a");
    std::filesystem::create_hard_link(dir / "a", dir / "b");
    EXPECT_EQ(GuardRules::oddFile("/dev/null"), "odd");
    EXPECT_EQ(GuardRules::oddFile(dir.path()), std::nullopt);
    EXPECT_EQ(GuardRules::oddFile(dir / "missing"), std::nullopt);
    // Both names of a hard-linked file are equal, so "a" counts as having a second name although
    // it was there first.
    EXPECT_EQ(GuardRules::oddFile(dir / "a"), "second");
}

}  // namespace
}  // namespace velmor
