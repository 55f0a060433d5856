/*
 * Checks the facts gathered about a session: terminal and host program from the chain of parent
 * processes, title from a log of JSON lines, and job name from a JSON file. The chain tests build
 * a FakeProcessTable and then add some pids again, counting on the later entry to replace the
 * earlier one. LinuxProcessTable is tested apart, on fixed stat lines and on this very process.
 * The file tests also offer links and pipes, which must give no value.
 */
#include "hook/LinuxProcessTable.h"
#include "hook/SessionFacts.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include <gtest/gtest.h>

#include "tests/support/TempFolder.h"
#include "tests/tools/FakeProcessTable.h"

namespace velmor {
namespace {

using test::FakeProcessTable;

// Replaces what the file held, so one path can serve case after case. The stream is a temporary
// and closes at the end of the statement, before the caller reads the file.
void writeFile(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

std::string repeat(const std::string& s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
}

// A chain 100 -> 101 -> ... of `length` processes, the last one's parent being 1.
FakeProcessTable chain(int length) {
    FakeProcessTable t;
    // chain(3) gives 100 with parent 101, 101 with parent 102, and 102 with parent 1. The last 0
    // means no terminal.
    for (int i = 0; i < length; ++i) t.add(100 + i, i + 1 == length ? 1 : 101 + i, 0);
    return t;
}

// The two flags ask for the tty and for the host. The starting process counts as the first of the
// eight, so the walk from 100 ends at 107.
TEST(SessionFactsTest, TtyComesFromTheNearestPseudoTerminalWithinEightProcesses) {
    FakeProcessTable t = chain(10);
    EXPECT_FALSE(SessionFacts::terminal(t, 100, true, false).tty);  // nobody has a terminal
    t.add(107, 108, FakeProcessTable::pts(3));                      // the 8th process
    EXPECT_EQ(SessionFacts::terminal(t, 100, true, false).tty, "/dev/pts/3");
    // Nearer to 100 than 107 is, so its terminal wins although 107 still has one.
    t.add(102, 103, FakeProcessTable::pts(300));
    EXPECT_EQ(SessionFacts::terminal(t, 100, true, false).tty, "/dev/pts/300");

    FakeProcessTable far = chain(10);
    far.add(108, 109, FakeProcessTable::pts(4));  // the 9th process is too far
    EXPECT_FALSE(SessionFacts::terminal(far, 100, true, false).tty);

    FakeProcessTable shortChain = chain(3);
    shortChain.add(103, 1, FakeProcessTable::pts(5));  // beyond the process whose parent is 1
    EXPECT_FALSE(SessionFacts::terminal(shortChain, 100, true, false).tty);
    EXPECT_FALSE(SessionFacts::terminal(shortChain, 999, true, false).tty);  // start is gone
}

TEST(SessionFactsTest, OnlyPseudoTerminalsCount) {
    EXPECT_EQ(SessionFacts::ptsPath(FakeProcessTable::pts(0)), "/dev/pts/0");
    // Linux gives pseudo terminals the majors from 136 up, with 256 minors each: (137 - 136) * 256
    // + 2 = 258.
    EXPECT_EQ(SessionFacts::ptsPath((137u << 8) | 2), "/dev/pts/258");
    EXPECT_FALSE(SessionFacts::ptsPath(0));
    EXPECT_FALSE(SessionFacts::ptsPath((4u << 8) | 1));  // /dev/tty1, a virtual console
    EXPECT_FALSE(SessionFacts::ptsPath((5u << 8) | 0));  // /dev/tty
    // Six digits pass and seven do not. Anything but digits after the prefix is refused, so a path
    // with .. cannot lead to another folder.
    for (const char* ok : {"/dev/pts/0", "/dev/pts/123456"}) EXPECT_TRUE(SessionFacts::isPtsPath(ok)) << ok;
    for (const char* bad :
         {"/dev/pts/", "/dev/pts/1234567", "/dev/pts/1a", "/dev/ttys001", "pts/1", "/dev/pts/../x"})
        EXPECT_FALSE(SessionFacts::isPtsPath(bad)) << bad;
}

// The shells and claude are passed over as no known hosts, and konsole wins over code because it
// is nearer. It has no terminal of its own, so tty and host may come from different processes.
TEST(SessionFactsTest, HostIsTheNearestKnownTerminalOrEditorAncestor) {
    FakeProcessTable t;
    t.add(100, 101, FakeProcessTable::pts(1), "sh");
    t.add(101, 102, FakeProcessTable::pts(1), "claude");
    t.add(102, 103, FakeProcessTable::pts(1), "bash");
    t.add(103, 104, 0, "konsole");
    t.add(104, 1, 0, "code");
    auto facts = SessionFacts::terminal(t, 100, true, true);
    EXPECT_EQ(facts.tty, "/dev/pts/1");
    ASSERT_TRUE(facts.host);
    EXPECT_EQ(facts.host->name, "konsole");
    EXPECT_EQ(facts.host->pid, 103);
    EXPECT_FALSE(SessionFacts::terminal(t, 100, true, false).host);

    // The host search goes further than the one for the tty: 16 processes, from 100 to 115, so 116
    // is out of reach.
    FakeProcessTable deep = chain(20);
    deep.add(115, 116, 0, "kitty");  // the 16th process is still looked at
    EXPECT_EQ(SessionFacts::terminal(deep, 100, false, true).host->pid, 115);
    FakeProcessTable deeper = chain(20);
    deeper.add(116, 117, 0, "kitty");
    EXPECT_FALSE(SessionFacts::terminal(deeper, 100, false, true).host);
}

TEST(SessionFactsTest, StatLinesWithOddCommandNames) {
    // The name may hold spaces and parentheses itself, so it ends at the last closing one. After
    // it come the state, the parent 7 and, three fields later, the terminal 34817, which is 136 *
    // 256 + 1 and so /dev/pts/1.
    auto e = LinuxProcessTable::parseStat("42 (my (odd) name) S 7 42 42 34817 42 4194304 0 0\n");
    ASSERT_TRUE(e);
    EXPECT_EQ(e->name, "my (odd) name");
    EXPECT_EQ(e->parent, 7);
    EXPECT_EQ(SessionFacts::ptsPath(e->ttyNumber), "/dev/pts/1");
    EXPECT_FALSE(LinuxProcessTable::parseStat("42 no parentheses S 7"));
    EXPECT_FALSE(LinuxProcessTable::parseStat("42 (x) S"));

    LinuxProcessTable live;
    auto self = live.entry(::getpid());
    ASSERT_TRUE(self);
    EXPECT_EQ(self->parent, ::getppid());
}

// The value goes in as it is, so it must already be escaped as the inside of a JSON string. The
// closing newline lets lines be joined with a plus.
std::string titleLine(const std::string& type, const std::string& key, const std::string& value) {
    return R"({"type":")" + type + R"(",")" + key + R"(":")" + value + "\",\"sessionId\":\"s\"}\n";
}

TEST(SessionFactsTest, TitlePrefersTheNewestCustomTitleOverAnyAiTitle) {
    struct Case {
        std::string text;
        std::optional<std::string> title;
    };
    const std::string custom = titleLine("custom-title", "customTitle", "Mine");
    const std::string ai = titleLine("ai-title", "aiTitle", "Guessed");
    // A custom title wins even when an ai title follows it, and of two ai titles the later one
    // counts. An empty or non-string custom title is passed over, so an older custom title or an
    // ai title can still be used. The escaped row shows that the type is compared after decoding.
    // The row starting with half a line looks like a window cut out of a longer file.
    const Case cases[] = {
        {custom + ai, "Mine"},
        {ai + titleLine("ai-title", "aiTitle", "Newer"), "Newer"},
        {custom + titleLine("custom-title", "customTitle", ""), "Mine"},
        {ai + titleLine("custom-title", "customTitle", ""), "Guessed"},
        {R"({"type":"custom-title","customTitle":7})"
         "\n" +
             ai,
         "Guessed"},
        {"{\"type\":\"custom\\u002dtitle\",\"customTitle\":\"Escaped\"}\n", "Escaped"},
        {"le\":\"Half a line\"}\n\n\n" + std::string(R"({"type":"user","message":"title"})") + "\n",
         std::nullopt},
        {"not json at all\n", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(SessionFacts::titleFromLines(c.text), c.title) << c.text;
}

TEST(SessionFactsTest, LongTitlesAreCutToOneHundredTwentyCharacters) {
    EXPECT_EQ(SessionFacts::titleFromLines(titleLine("ai-title", "aiTitle", std::string(200, 'x'))),
              std::string(120, 'x'));
    // "é" written as e plus a combining accent is one character of two code points.
    const std::string accented = repeat("e\xCC\x81", 200);
    // Each character takes two code points and three bytes, so cutting at 120 code points would
    // leave 60 characters and cutting at 120 bytes only 40.
    EXPECT_EQ(SessionFacts::titleFromLines(titleLine("ai-title", "aiTitle", accented)),
              repeat("e\xCC\x81", 120));
    // Flags in an unbroken run can be told apart only by counting the code points in pairs; a cut
    // inside a pair would leave half a flag at the end.
    const std::string flags = repeat("\xF0\x9F\x87\xAB\xF0\x9F\x87\xB7", 130);  // regional indicator pairs
    EXPECT_EQ(SessionFacts::titleFromLines(titleLine("ai-title", "aiTitle", flags)),
              repeat("\xF0\x9F\x87\xAB\xF0\x9F\x87\xB7", 120));
}

TEST(SessionFactsTest, TitleReadsOnlyTheLastFourMegabytes) {
    test::TempFolder dir;
    const std::string path = dir / "t.jsonl";
    // One filler line has 1031 bytes. 4300 of them make 4433300, more than the 4194304 of four
    // megabytes, and push the first line out of the window; 100 of them leave it inside.
    const std::string filler = R"({"type":"assistant","text":")" + std::string(1000, 'a') + "\"}\n";
    writeFile(path, titleLine("custom-title", "customTitle", "Old") + repeat(filler, 4300) +
                        titleLine("ai-title", "aiTitle", "Recent"));
    EXPECT_EQ(SessionFacts::title(path), "Recent");  // the custom title lies outside the window
    writeFile(path, titleLine("custom-title", "customTitle", "Old") + repeat(filler, 100));
    EXPECT_EQ(SessionFacts::title(path), "Old");

    EXPECT_FALSE(SessionFacts::title(""));
    EXPECT_FALSE(SessionFacts::title(dir / "missing.jsonl"));
    // The target has just given a title, so the refusal is due to the link itself.
    ASSERT_EQ(::symlink(path.c_str(), (dir / "link.jsonl").c_str()), 0);
    EXPECT_FALSE(SessionFacts::title(dir / "link.jsonl"));
    // Nobody has the pipe open for writing, so an ordinary blocking open for reading would wait
    // for ever.
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
    EXPECT_FALSE(SessionFacts::title(dir / "fifo"));  // and does not block
}

TEST(SessionFactsTest, JobNameIsTrimmedReadFromAPlainFileOnly) {
    test::TempFolder dir;
    const std::string path = dir / "state.json";
    struct Case {
        std::string text;
        std::optional<std::string> name;
    };
    // Trimming covers Unicode spaces too: U+00A0, U+3000 and U+2028. In the last row the name is
    // valid and stands first, yet the file of over 70000 bytes gives nothing, so a large file is
    // refused as a whole and not read in part.
    const Case cases[] = {
        {R"({"name":"Nightly build"})", "Nightly build"},
        {R"({"name":"  padded\n"})", "padded"},
        {"{\"name\":\"\\u00a0\\u3000wide\\u2028\"}", "wide"},
        {R"({"name":"   "})", std::nullopt},
        {R"({"name":42})", std::nullopt},
        {R"({"other":"x"})", std::nullopt},
        {R"(["name"])", std::nullopt},
        {"{\"name\":\"x\",", std::nullopt},
        {R"({"name":")" + std::string(150, 'n') + "\"}", std::string(120, 'n')},
        {R"({"name":"big","pad":")" + std::string(70000, 'p') + "\"}", std::nullopt},
    };
    for (const auto& c : cases) {
        writeFile(path, c.text);
        EXPECT_EQ(SessionFacts::jobName(path), c.name) << c.text.substr(0, 60);
    }
    writeFile(path, R"({"name":"linked"})");
    ASSERT_EQ(::symlink(path.c_str(), (dir / "link.json").c_str()), 0);
    EXPECT_FALSE(SessionFacts::jobName(dir / "link.json"));
    EXPECT_FALSE(SessionFacts::jobName(dir.path()));
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
    EXPECT_FALSE(SessionFacts::jobName(dir / "fifo"));
}

}  // namespace
}  // namespace velmor
