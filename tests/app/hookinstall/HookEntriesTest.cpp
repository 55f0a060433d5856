/*
 * Tests adding and removing this program's hook commands in a settings document, and the line diff
 * that previews the change. Documents go through adding or removing, are printed again and
 * compared with the original, which shows that other tools' entries, key order, duplicate keys and
 * number spellings survive. A set of sample files runs through the same two parameterised tests.
 * Quoting is tested by running the generated command in a real shell, and the diff's length is
 * checked against a separately computed longest common subsequence.
 */
#include "Velmor/hookinstall/HookEntries.h"

#include <spawn.h>
#include <sys/wait.h>

#include <gtest/gtest.h>
#include <filesystem>
#include <random>

#include "tests/app/hookinstall/HookTestSupport.h"

namespace velmor {
namespace {

using test::TempFolder;
using Line = HookEntries::DiffLine;
using K = Line::Kind;

const std::string kHome = "/home/ada";
const std::string kClaude = "/home/ada/.claude";

// On a parse failure the test is marked failed but goes on with an empty object, so no empty
// result is dereferenced. install and uninstall fall back to their input for the same reason.
OrderedJSON parsed(const std::string& text) {
    auto v = OrderedJSON::parse(text);
    EXPECT_TRUE(v) << text;
    return v ? *v : OrderedJSON::object();
}

// Settings files end in a line feed that text() does not produce, so this is the form to compare
// with bytes on disk.
std::string printed(const OrderedJSON& v) {
    return v.text() + "\n";
}

OrderedJSON install(const OrderedJSON& doc) {
    auto r = HookEntries::adding(doc, kClaude, kHome);
    EXPECT_TRUE(r);
    return r ? r.value() : doc;
}

OrderedJSON uninstall(const OrderedJSON& doc) {
    auto r = HookEntries::removing(doc);
    EXPECT_TRUE(r);
    return r ? r.value() : doc;
}

int countOwn(const OrderedJSON& doc) {
    int n = 0;
    for (const auto& c : HookEntries::commands(doc)) n += HookEntries::isOwn(c);
    return n;
}

// The home prefix becomes a double-quoted $HOME, which the shell expands, and the rest goes in
// single quotes, where nothing is expanded. A single quote in the path has to close the quoting,
// add an escaped quote and open it again, so it's becomes it'\''s. The prefix must end at a slash,
// or /home/adam would be taken for /home/ada plus an m.
TEST(HookEntriesTest, CommandLineQuotesThePathForTheShell) {
    EXPECT_EQ(HookEntries::commandLine(kClaude, kHome), "\"$HOME\"'/.claude/velmor/velmor-hook'");
    EXPECT_EQ(HookEntries::commandLine("/opt/claude", kHome), "'/opt/claude/velmor/velmor-hook'");
    EXPECT_EQ(HookEntries::commandLine("/srv/it's/.claude", kHome),
              "'/srv/it'\\''s/.claude/velmor/velmor-hook'");
    // The home folder itself as a prefix of a longer name is not the home folder.
    EXPECT_EQ(HookEntries::commandLine("/home/adam/.claude", kHome),
              "'/home/adam/.claude/velmor/velmor-hook'");
    EXPECT_TRUE(HookEntries::isOwn(HookEntries::commandLine(kClaude, kHome)));
    EXPECT_TRUE(HookEntries::isOwn(HookEntries::commandLine("/opt/x/.claude", kHome) + " --ask"));
}

// Runs `command` through /bin/sh -c with HOME set, as Claude Code runs hook commands.
int runShell(const std::string& command, const std::string& home) {
    std::string sh = "/bin/sh", c = "-c", homeVar = "HOME=" + home, path = "PATH=/usr/bin:/bin";
    std::string cmd = command;
    char* argv[] = {sh.data(), c.data(), cmd.data(), nullptr};
    // The child sees only HOME and PATH, so the outcome does not depend on the environment of the
    // test run. A failed spawn and a death by signal both give -1, which no exit code can equal.
    char* envp[] = {homeVar.data(), path.data(), nullptr};
    pid_t pid = 0;
    if (::posix_spawn(&pid, sh.c_str(), nullptr, nullptr, argv, envp) != 0) return -1;
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The names carry substitutions, quotes and a semicolon, and all but one hold a command meant to
// create pwned. The fake relay writes its first argument to marker, which proves both that the
// right script ran and that --ask reached it.
TEST(HookEntriesTest, HostileFolderNamesRunTheRelayAndNothingElse) {
    TempFolder dir;
    const std::string marker = dir / "ran";
    const std::string pwned = dir / "pwned";
    const char* names[] = {
        "$(touch PWNED)", "`touch PWNED`",           "a\\$(touch PWNED)",
        "it's $HOME",     "quote\"$(touch PWNED)\"", "semi;touch PWNED",
    };
    for (std::string name : names) {
        // The placeholder gives way to an absolute path, so a stray touch is noticed whatever the
        // working directory. The slashes in that path turn such a name into several nested
        // folders.
        std::string::size_type p;
        while ((p = name.find("PWNED")) != std::string::npos) name.replace(p, 5, pwned);
        for (bool underHome : {true, false}) {
            std::string home = dir / "home";
            std::string claude = underHome ? home + "/" + name + "/.claude" : dir / (name + "/.claude");
            std::string relay = HookEntries::relayPath(claude);
            test::spit(relay, "#!/bin/sh\necho \"$1\" > '" + marker + "'\n", 0755);
            // A marker left by the round before would hide a relay that did not run.
            std::filesystem::remove(marker);
            std::string command = HookEntries::commandLine(claude, home) + " --ask";
            EXPECT_EQ(runShell(command, home), 0) << command;
            EXPECT_EQ(test::slurp(marker), "--ask\n") << command;
            EXPECT_FALSE(test::exists(pwned)) << command;
            std::filesystem::remove_all(std::filesystem::path(relay).parent_path().parent_path());
        }
    }
}

// Nine events hold ten commands, as PreToolUse gets two groups: a general one, and one for
// AskUserQuestion that passes --ask. Timeouts are 10 except for 120 on PermissionRequest and 130
// on the --ask entry. Comparing the whole text also pins the event order and the two-space layout.
TEST(HookEntriesTest, InstallIntoNoFileWritesTheNineEventsInOrder) {
    auto doc = install(OrderedJSON::object());
    const std::string cmd = "\"\\\"$HOME\\\"'/.claude/velmor/velmor-hook'\"";
    auto group = [&](int timeout) {
        return "      {\n        \"hooks\": [\n          {\n            \"type\": \"command\",\n            "
               "\"command\": " +
               cmd + ",\n            \"timeout\": " + std::to_string(timeout) +
               "\n          }\n        ]\n      }";
    };
    auto event = [&](const char* name, int timeout) {
        return std::string("    \"") + name + "\": [\n" + group(timeout) + "\n    ]";
    };
    std::string ask =
        "      {\n        \"matcher\": \"AskUserQuestion\",\n        \"hooks\": [\n          {\n"
        "            \"type\": \"command\",\n            \"command\": "
        "\"\\\"$HOME\\\"'/.claude/velmor/velmor-hook' --ask\",\n"
        "            \"timeout\": 130\n          }\n        ]\n      }";
    std::string expected = "{\n  \"hooks\": {\n" + event("SessionStart", 10) + ",\n" +
                           event("SessionEnd", 10) + ",\n" + event("UserPromptSubmit", 10) +
                           ",\n    \"PreToolUse\": [\n" + group(10) + ",\n" + ask + "\n    ],\n" +
                           event("PostToolUse", 10) + ",\n" + event("PostToolUseFailure", 10) + ",\n" +
                           event("PermissionRequest", 120) + ",\n" + event("Stop", 10) + ",\n" +
                           event("StopFailure", 10) + "\n  }\n}";
    EXPECT_EQ(doc.text(), expected);
}

struct CorpusCase {
    const char* file;
    bool canonical;  // already in the printer's layout, so an untouched round trip is byte-exact
    // Where this is above 0, removal takes these commands out too and cannot give the original
    // back.
    int ownBefore;
};

class HookEntriesCorpusTest : public ::testing::TestWithParam<CorpusCase> {};

// Installing must replace our commands that are already present, not add to them.
// previous-install.json starts with 4 and still has to end at 10, not 14.
TEST_P(HookEntriesCorpusTest, InstallAndRemoveKeepEverythingElse) {
    const CorpusCase& c = GetParam();
    const std::string original = test::corpus(c.file);
    TempFolder dir;
    test::spit(dir / ".claude/settings.json", original);
    auto read = HookEntries::read(dir / ".claude/settings.json");
    ASSERT_TRUE(read) << read.failure().message();
    EXPECT_EQ(read.value().bytes, original);
    const OrderedJSON& doc = read.value().document;
    EXPECT_EQ(countOwn(doc), c.ownBefore);

    OrderedJSON installed = install(doc);
    EXPECT_EQ(countOwn(installed), 10);
    // Installing twice gives the same file.
    EXPECT_EQ(printed(install(installed)), printed(installed));

    // Every top-level value other than "hooks" prints exactly as before, in its place.
    ASSERT_GE(installed.pairs().items.size(), doc.pairs().items.size());
    for (std::size_t i = 0; i < doc.pairs().items.size(); ++i) {
        const auto& before = doc.pairs().items[i];
        const auto& after = installed.pairs().items[i];
        EXPECT_EQ(after.key, before.key);
        // With a repeated hooks key, only the one that get returns may change. Comparing addresses
        // tells it from its duplicates, which must print as before.
        if (before.key != "hooks" || &before.value != doc.pairs().get("hooks")) {
            EXPECT_EQ(after.value.text(), before.value.text()) << before.key;
        }
    }
    // Every command that is not ours survives, in order.
    std::vector<std::string> othersBefore, othersAfter;
    for (const auto& cmd : HookEntries::commands(doc))
        if (!HookEntries::isOwn(cmd)) othersBefore.push_back(cmd);
    for (const auto& cmd : HookEntries::commands(installed))
        if (!HookEntries::isOwn(cmd)) othersAfter.push_back(cmd);
    EXPECT_EQ(othersAfter, othersBefore);

    // Removing after installing equals removing from the original.
    OrderedJSON removed = uninstall(installed);
    // This holds also for files that contained our commands from the start, where the original
    // text would be the wrong yardstick.
    EXPECT_EQ(printed(removed), printed(uninstall(doc)));
    EXPECT_EQ(countOwn(removed), 0);
    if (c.canonical && c.ownBefore == 0) {
        EXPECT_EQ(printed(removed), original);
    }

    // The file as written reads back, and its bytes outside our entries are the original's.
    auto written = ClaudeSettingsFile::write(printed(installed), dir / ".claude/settings.json", original);
    // Everything up to the write happened in memory, so the disk still holds original and the
    // write is not refused as Changed.
    ASSERT_TRUE(written);
    auto again = HookEntries::read(dir / ".claude/settings.json");
    ASSERT_TRUE(again);
    EXPECT_EQ(printed(again.value().document), printed(installed));
}

TEST_P(HookEntriesCorpusTest, PreviewDiffDescribesTheChange) {
    const CorpusCase& c = GetParam();
    const std::string original = test::corpus(c.file);
    OrderedJSON installed = install(parsed(original));
    const std::string newText = printed(installed);
    // Without folding, the diff rebuilds both texts exactly.
    auto full = HookEntries::diff(original, newText, SIZE_MAX / 2);
    std::string oldBack, newBack;
    for (const auto& line : full) {
        ASSERT_NE(line.kind, K::Gap);
        if (line.kind != K::Added) oldBack += line.text + "\n";
        if (line.kind != K::Removed) newBack += line.text + "\n";
    }
    EXPECT_EQ(oldBack, original + "\n");
    EXPECT_EQ(newBack, newText + "\n");
    // Folded, ids count from 0 and no two gap lines touch.
    auto folded = HookEntries::diff(original, newText);
    for (std::size_t i = 0; i < folded.size(); ++i) {
        EXPECT_EQ(folded[i].id, static_cast<int>(i));
        if (i > 0) {
            EXPECT_FALSE(folded[i].kind == K::Gap && folded[i - 1].kind == K::Gap);
        }
    }
    // A comma after the last old entry need not show up as a removed line: the old bare bracket
    // can match the one that closes the new last entry, and the bracket with the comma then counts
    // as added.
    if (c.canonical && c.ownBefore == 0) {
        for (const auto& line : folded) EXPECT_NE(line.kind, K::Removed) << line.text;
    }
}

// With true in the second field and 0 in the third, a byte-exact round trip is demanded, so a new
// sample may claim that only if it is in the printer's layout.
INSTANTIATE_TEST_SUITE_P(
    Corpus, HookEntriesCorpusTest,
    ::testing::Values(CorpusCase{"other-hooks.json", true, 0}, CorpusCase{"unusual-escapes.json", true, 0},
                      CorpusCase{"duplicate-keys.json", true, 0}, CorpusCase{"crlf.json", false, 0},
                      CorpusCase{"compact.json", false, 0}, CorpusCase{"tab-indented.json", false, 0},
                      CorpusCase{"previous-install.json", true, 4}, CorpusCase{"tirvak.json", true, 1}),
    [](const auto& info) {
        // gtest allows only letters, digits and underscores in these names, so other-hooks.json
        // becomes otherhooks.
        std::string name = info.param.file;
        name = name.substr(0, name.find('.'));
        name.erase(std::remove(name.begin(), name.end(), '-'), name.end());
        return name;
    });

// Golden files, checked by eye once: installing only adds lines; removing takes out exactly ours.
TEST(HookEntriesTest, GoldenInstallAndRemove) {
    // Comparing with stored files catches a mistake that adding and removing share, which could
    // cancel out in a round trip.
    EXPECT_EQ(printed(install(parsed(test::corpus("other-hooks.json")))),
              test::corpus("other-hooks.installed.json"));
    EXPECT_EQ(printed(uninstall(parsed(test::corpus("previous-install.json")))),
              test::corpus("previous-install.removed.json"));
    EXPECT_EQ(printed(uninstall(parsed(test::corpus("other-hooks.installed.json")))),
              test::corpus("other-hooks.json"));
}

TEST(HookEntriesTest, CorpusValuesSurviveByteForByte) {
    const std::string original = test::corpus("unusual-escapes.json");
    const std::string out = printed(install(parsed(original)));
    for (const char* piece :
         {"\"\\u0048ello, \\\"world\\\"\\t\\u00e9\\u4e2d\"", "\"\\ud83d\\ude00 and raw 😀\"",
          "\"C:\\\\Users\\\\dev\\\\repo\\/sub\"", "1.50", "1e3", "1E+2", "-0", "-12.5e-3",
          "12345678901234567890123", "\"timeout\": 5.0", "\"a/b\""})
        EXPECT_NE(out.find(piece), std::string::npos) << piece;
    // Duplicate keys stay, both of them, with their own values.
    const std::string dup = printed(install(parsed(test::corpus("duplicate-keys.json"))));
    EXPECT_NE(dup.find("\"A\": \"1\",\n    \"A\": \"2\""), std::string::npos);
    EXPECT_NE(dup.find("echo second-stop"), std::string::npos);
    EXPECT_NE(dup.find("\"model\": \"sonnet\"\n}"), std::string::npos);
}

// Removal works from the inside out: our entries go first, then the groups they leave empty, then
// the events those groups leave empty.
TEST(HookEntriesTest, MixedGroupsKeepOtherEntriesAndTheirPlace) {
    auto doc = parsed(test::corpus("previous-install.json"));
    auto removed = uninstall(doc);
    const std::string text = printed(removed);
    // The mixed group keeps its matcher and the other tool's entry.
    EXPECT_NE(
        text.find(
            "\"matcher\": \"Edit\",\n        \"hooks\": [\n          {\n            \"type\": \"command\",\n"
            "            \"command\": \"fmt-file\"\n          }\n        ]"),
        std::string::npos)
        << text;
    const OrderedJSON* hooks = removed.pairs().get("hooks");
    ASSERT_TRUE(hooks);
    EXPECT_FALSE(hooks->pairs().contains("SessionStart"));  // its last group went
    EXPECT_TRUE(hooks->pairs().contains("Notification"));   // empty and never ours: left alone
    EXPECT_EQ(hooks->pairs().get("PreToolUse")->elements().size(), 1u);

    // Installing moves our groups after the ones that stay.
    auto installed = install(doc);
    const auto& pre = installed.pairs().get("hooks")->pairs().get("PreToolUse")->elements();
    ASSERT_EQ(pre.size(), 3u);
    EXPECT_EQ(pre[0].pairs().get("matcher")->string(), "Bash");
    EXPECT_EQ(pre[2].pairs().get("matcher")->string(), "AskUserQuestion");
}

// An empty hooks object is dropped although nothing of ours was in it, while an empty Stop list
// stays and so keeps hooks alive. The rest is printed in the standard layout, which spreads [1,2]
// over four lines.
TEST(HookEntriesTest, RemovingWhatIsNotThereChangesOnlyLayout) {
    EXPECT_EQ(printed(uninstall(parsed("{\"hooks\": {}, \"a\": 1}"))), "{\n  \"a\": 1\n}\n");
    EXPECT_EQ(printed(uninstall(parsed("{\"a\":[1,2]}"))), "{\n  \"a\": [\n    1,\n    2\n  ]\n}\n");
    EXPECT_EQ(printed(uninstall(parsed("{\"hooks\": {\"Stop\": []}}"))),
              "{\n  \"hooks\": {\n    \"Stop\": []\n  }\n}\n");
}

// The velmor command kept here has the whole path in double quotes, unlike the form commandLine
// builds. The corpus case for this file counts one command as ours, so isOwn knows this form too.
TEST(HookEntriesTest, TirvakRemovalTakesOnlyTirvaksEntries) {
    auto doc = parsed(test::corpus("tirvak.json"));
    auto r = HookEntries::removingTirvak(doc);
    ASSERT_TRUE(r);
    auto commands = HookEntries::commands(r.value());
    EXPECT_EQ(commands, (std::vector<std::string>{"keep-me", "\"$HOME/.claude/velmor/velmor-hook\""}));
    EXPECT_FALSE(r.value().pairs().get("hooks")->pairs().contains("SessionStart"));
}

// null counts as a wrong type, not as a missing key. Removing also searches events we do not
// install, so a bad Notification stops it while installing goes on.
TEST(HookEntriesTest, UnexpectedHooksShapesAreRefused) {
    struct Case {
        const char* text;
        bool installFails;
        bool removeFails;
    } cases[] = {
        {"{\"hooks\": []}", true, true},
        {"{\"hooks\": null}", true, true},
        {"{\"hooks\": \"x\"}", true, true},
        {"{\"hooks\": {\"Stop\": {}}}", true, true},
        {"{\"hooks\": {\"Notification\": 3}}", false, true},  // installing checks only its own events
    };
    for (const auto& c : cases) {
        auto doc = parsed(c.text);
        auto add = HookEntries::adding(doc, kClaude, kHome);
        auto rem = HookEntries::removing(doc);
        auto tir = HookEntries::removingTirvak(doc);
        EXPECT_EQ(!add, c.installFails) << c.text;
        EXPECT_EQ(!rem, c.removeFails) << c.text;
        EXPECT_EQ(!tir, c.removeFails) << c.text;
        if (!add) {
            EXPECT_EQ(add.failure().kind, ClaudeSettingsFile::Failure::Kind::UnexpectedHooks);
        }
        if (!rem) {
            // removing gets a document without a path, so the failure carries a fixed name.
            EXPECT_EQ(rem.failure().name, "settings.json");
        }
    }
}

// Entries of an unknown shape are neither an error nor ours. All four Stop elements stay, the last
// one because 7, {"command":1} and {"type":"command"} remain in its list once our entry is gone.
TEST(HookEntriesTest, OddEntriesAreKeptAndSkipped) {
    auto doc = parsed(
        R"({"hooks":{"Stop":[3,{"matcher":"x"},{"hooks":"no"},{"hooks":[7,{"command":1},{"type":"command"},
        {"command":"/home/ada/.claude/velmor/velmor-hook"}]}]}})");
    EXPECT_EQ(HookEntries::commands(doc), std::vector<std::string>{"/home/ada/.claude/velmor/velmor-hook"});
    auto r = uninstall(doc);
    const auto& stop = r.pairs().get("hooks")->pairs().get("Stop")->elements();
    ASSERT_EQ(stop.size(), 4u);
    EXPECT_EQ(stop[3].pairs().get("hooks")->elements().size(), 3u);
}

TEST(HookEntriesTest, ReadRefusesNonObjectsAndTreatsBlankAsEmpty) {
    TempFolder dir;
    test::spit(dir / "settings.json", "  \n");
    auto blank = HookEntries::read(dir / "settings.json");
    ASSERT_TRUE(blank);
    EXPECT_EQ(blank.value().document.text(), "{}");
    EXPECT_EQ(blank.value().bytes, "  \n");
    test::spit(dir / "settings.json", "[]");
    EXPECT_EQ(HookEntries::read(dir / "settings.json").failure().kind,
              ClaudeSettingsFile::Failure::Kind::Invalid);
    // The text is well formed, but 200000 nested arrays could overflow the stack of a parser that
    // recurses without a limit. The expected answer is an ordinary Invalid.
    std::string deep = "{\"a\":" + std::string(200000, '[') + std::string(200000, ']') + "}";
    test::spit(dir / "settings.json", deep);
    EXPECT_EQ(HookEntries::read(dir / "settings.json").failure().kind,
              ClaudeSettingsFile::Failure::Kind::Invalid);
}

std::vector<std::pair<K, std::string>> kinds(const std::vector<Line>& lines) {
    std::vector<std::pair<K, std::string>> out;
    for (const auto& l : lines) out.emplace_back(l.kind, l.text);
    return out;
}

TEST(HookEntriesTest, DiffFoldsUnchangedRunsAndKeepsThreeLinesOfContext) {
    std::string old, neu;
    for (int i = 1; i <= 12; ++i) {
        old += "l" + std::to_string(i) + "\n";
        neu += (i == 6 ? std::string("changed\n") : "l" + std::to_string(i) + "\n");
    }
    EXPECT_EQ(kinds(HookEntries::diff(old, neu)),
              (std::vector<std::pair<K, std::string>>{{K::Gap, "\u22EF"},
                                                      {K::Same, "l3"},
                                                      {K::Same, "l4"},
                                                      {K::Same, "l5"},
                                                      {K::Removed, "l6"},
                                                      {K::Added, "changed"},
                                                      {K::Same, "l7"},
                                                      {K::Same, "l8"},
                                                      {K::Same, "l9"},
                                                      {K::Gap, "\u22EF"}}));
    // Equal texts still give one gap line, not an empty diff. In the case after it, the empty old
    // text has no lines at all, so nothing is removed, while the new text's final line feed adds
    // an empty last line.
    EXPECT_EQ(kinds(HookEntries::diff("a\nb\n", "a\nb\n")),
              (std::vector<std::pair<K, std::string>>{{K::Gap, "\u22EF"}}));
    EXPECT_EQ(kinds(HookEntries::diff("", "{}\n")),
              (std::vector<std::pair<K, std::string>>{{K::Added, "{}"}, {K::Added, ""}}));
    // A CRLF file is one long line to the diff.
    auto crlf = HookEntries::diff("{\r\n}\r\n", "{}\n");
    EXPECT_EQ(kinds(crlf), (std::vector<std::pair<K, std::string>>{
                               {K::Removed, "{\r\n}\r\n"}, {K::Added, "{}"}, {K::Added, ""}}));
}

// Fills a table in which t[i][j] is the length of the longest common subsequence of the first i
// lines of a and the first j of b. Row and column 0 stay 0, so empty inputs need no special case.
std::size_t lcsLength(const std::vector<std::string>& a, const std::vector<std::string>& b) {
    std::vector<std::vector<std::size_t>> t(a.size() + 1, std::vector<std::size_t>(b.size() + 1, 0));
    for (std::size_t i = 1; i <= a.size(); ++i)
        for (std::size_t j = 1; j <= b.size(); ++j)
            t[i][j] = a[i - 1] == b[j - 1] ? t[i - 1][j - 1] + 1 : std::max(t[i - 1][j], t[i][j - 1]);
    return t[a.size()][b.size()];
}

TEST(HookEntriesTest, DiffIsAShortestEditOnRandomTexts) {
    // The standard fixes the output of mt19937 for a given seed, so a failing round fails again on
    // the next run. Up to 13 lines drawn from four letters give many repeats, and with them many
    // rival alignments.
    std::mt19937 rng(20260314);
    for (int round = 0; round < 400; ++round) {
        std::vector<std::string> a, b;
        std::string at, bt;
        int na = static_cast<int>(rng() % 14), nb = static_cast<int>(rng() % 14);
        for (int i = 0; i < na; ++i) a.push_back(std::string(1, static_cast<char>('a' + rng() % 4)));
        for (int i = 0; i < nb; ++i) b.push_back(std::string(1, static_cast<char>('a' + rng() % 4)));
        for (const auto& s : a) at += s + "\n";
        for (const auto& s : b) bt += s + "\n";
        auto lines = HookEntries::diff(at, bt, SIZE_MAX / 2);
        if (at == bt && !at.empty()) {
            EXPECT_EQ(kinds(lines), (std::vector<std::pair<K, std::string>>{{K::Gap, "\u22EF"}}));
            continue;
        }
        std::size_t added = 0, removed = 0;
        std::string oldBack, newBack;
        for (const auto& l : lines) {
            if (l.kind == K::Gap) continue;
            added += l.kind == K::Added;
            removed += l.kind == K::Removed;
            if (l.kind != K::Added) oldBack += l.text + "\n";
            if (l.kind != K::Removed) newBack += l.text + "\n";
        }
        // Both texts end in a line feed, so each splits into its lines plus one empty line.
        std::size_t lcs = lcsLength(a, b) + 1;
        // An empty old text has no lines, not one empty line, so the formula does not fit it.
        // Otherwise, old a, b and new b count 3 and 2 lines with the empty last one, share 2, and
        // need 3 + 2 - 2 * 2 = 1 edit.
        if (!at.empty()) {
            EXPECT_EQ(oldBack, at + "\n");
            EXPECT_EQ(added + removed, (a.size() + 1) + (b.size() + 1) - 2 * lcs) << at << "|" << bt;
        }
        EXPECT_EQ(newBack, bt + "\n");
    }
}

// The old and new texts the lines of a full diff spell, and how many lines it adds and removes.
struct Spelled {
    std::string oldText, newText;
    std::size_t changed = 0;
};
Spelled spelled(const std::vector<HookEntries::DiffLine>& lines) {
    Spelled out;
    for (const auto& l : lines) {
        if (l.kind == K::Gap) continue;
        out.changed += l.kind != K::Same;
        if (l.kind != K::Added) out.oldText += l.text + "\n";
        if (l.kind != K::Removed) out.newText += l.text + "\n";
    }
    return out;
}

// Lines found on one side only are left out of the search: the script stays a shortest one.
TEST(HookEntriesTest, DiffWithLinesFoundOnOneSideOnlyIsStillShortest) {
    std::mt19937 rng(20261217);
    for (int round = 0; round < 300; ++round) {
        std::vector<std::string> a, b;
        std::string at, bt;
        // About one line in three is a name like old4 or new4 that cannot occur on the other side;
        // the rest come from four shared letters.
        const auto line = [&](const char* side, int i) {
            return rng() % 3 == 0 ? side + std::to_string(i)
                                  : std::string(1, static_cast<char>('a' + rng() % 4));
        };
        for (int i = 0, n = static_cast<int>(rng() % 14); i < n; ++i) a.push_back(line("old", i));
        for (int i = 0, n = static_cast<int>(rng() % 14); i < n; ++i) b.push_back(line("new", i));
        for (const auto& s : a) at += s + "\n";
        for (const auto& s : b) bt += s + "\n";
        // Neither case fits the checks below: an empty old text has no lines, and equal texts
        // yield a lone gap that spells nothing.
        if (at.empty() || at == bt) continue;
        const Spelled back = spelled(HookEntries::diff(at, bt, SIZE_MAX / 2));
        EXPECT_EQ(back.oldText, at + "\n");
        EXPECT_EQ(back.newText, bt + "\n");
        // The empty last line adds one to each side and one to the common part, so it cancels out
        // and is left off here.
        EXPECT_EQ(back.changed, a.size() + b.size() - 2 * lcsLength(a, b)) << at << "|" << bt;
    }
}

// Texts too different for a shortest script within the search's bound still get a script that
// turns the one into the other, quickly.
TEST(HookEntriesTest, DiffOfLargeVeryDifferentTextsStillSpellsBoth) {
    std::mt19937 rng(7);
    // Two distinct lines give a great many matches and forty give few, so the search is strained
    // in two different ways. The script's length is not checked, as it need not be the shortest
    // here.
    for (int alphabet : {2, 40}) {
        std::string at, bt;
        for (int i = 0; i < 4000; ++i) {
            at += "line " + std::to_string(rng() % alphabet) + "\n";
            bt += "line " + std::to_string(rng() % alphabet) + "\n";
        }
        const Spelled back = spelled(HookEntries::diff(at, bt, SIZE_MAX / 2));
        EXPECT_EQ(back.oldText, at + "\n");
        EXPECT_EQ(back.newText, bt + "\n");
    }
}

}  // namespace
}  // namespace velmor
