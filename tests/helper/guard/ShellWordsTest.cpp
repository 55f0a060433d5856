#include <gtest/gtest.h>

#include <filesystem>
#include <set>

#include "tests/helper/guard/GuardTestSupport.h"

namespace velmor {
namespace {

using GuardRules::CommandList;
using test::TempFolder;

TEST(ShellWords, BothSplitsOnTheSameText) {
    struct Case {
        std::string text;
        CommandList shell;
        CommandList command;
    };
    const Case cases[] = {
        {"a && b || c", {{"a"}, {"b"}, {"c"}}, {{"a"}, {"b"}, {"c"}}},
        {"a;;b", {{"a"}, {"b"}}, {{"a"}, {"b"}}},
        {"ls \\\n-la", {{"ls", "-la"}}, {{"ls", "-la"}}},
        {"echo ''", {{"echo", ""}}, {{"echo"}}},
        {"cat <x >>y 2>&1",
         {{"cat", "<", "x", ">>", "y", "2", ">&", "1"}},
         {{"cat", "<", "x", ">>", "y", "2", ">&", "1"}}},
        {"{ a; b; }", {{"{", "a"}, {"b"}, {"}"}}, {{"a"}, {"b"}}},
        {"x$(y)", {{"x$(y)"}, {"y"}}, {{"x"}, {"y"}}},
        {"a\r\nb\r\n", {{"a"}, {"b"}}, {{"a"}, {"b"}}},
        {"echo 'a b' > 'f g'; ls",
         {{"echo", "a b", ">", "f g"}, {"ls"}},
         {{"echo", "a", "b", ">", "f", "g"}, {"ls"}}},
        {"echo \"a\\\"b\" 'c\\d'", {{"echo", "a\"b", "c\\d"}}, {{"echo", "a\"b", "cd"}}},
        {"a{b,c}d", {{"a{b,c}d"}}, {{"ab,cd"}}},
        {"echo 'open", {{"echo", "open"}}, {{"echo", "open"}}},
        {"cmd <>f >|g", {{"cmd", "<>", "f", ">|", "g"}}, {{"cmd", "<>", "f", ">|", "g"}}},
        {"a\\", {{"a"}}, {{"a"}}},
        {"`rm x`", {{"`rm x`"}, {"rm", "x"}}, {{"rm", "x"}}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(GuardRules::shellWords(c.text), c.shell) << c.text;
        EXPECT_EQ(GuardRules::commandWords(c.text), c.command) << c.text;
    }
}

// The guard's two shell readers, the quote-aware split and the hidden-script scanner, must read
// one text alike: a word that one of them sees and the other does not is where a script hides
// from one of the checks. Compared are the words each reads as written (the pieces of an
// expansion are each reader's own), with redirections left out as the scanner leaves them.
TEST(ShellWords, TheSplitAndTheScriptReaderSeeTheSameWords) {
    auto written = [](const std::string& word) {
        return word.find_first_of("$`") == std::string::npos && word.rfind("<(", 0) != 0 &&
               word.rfind(">(", 0) != 0;
    };
    auto redirection = [](const std::string& word) {
        return !word.empty() && (word[0] == '<' || word[0] == '>') &&
               word.find_first_not_of("<>&|-") == std::string::npos;
    };
    const std::string cases[] = {
        // Quotes.
        "echo 'a b' \"c d\" e\\ f",
        "echo \"it's\" 'say \"hi\"' \"a\\\"b\"",
        "printf '%s\\n' x | sh",
        // Substitutions, bare and in double quotes.
        "echo $(ls -la) done",
        "echo \"$(rm -rf x)\" done",
        "x=$(cat a | sh); echo \"$(echo $(whoami))\"",
        "echo \"$(echo ')')\" y",
        "echo ${x:-$(rm -rf y)} z",
        "cp $(ls) /x && echo $((1 + 2)) done",
        "echo $'a b' c",
        // Back-ticks.
        "echo `ls -la` done",
        "echo \"`rm -rf x`\" done",
        // Here-documents.
        "cat <<EOF > notes.md\nhello world\nEOF\nls -la",
        "cat <<'EOF'\nit's here\nEOF\nls -la",
        "cat <<-EOF\n\tdon't\n\tEOF\nls -la",
        "cat <<EOF\n$(rm -rf x) and `whoami`\nEOF",
        "sh <<EOF\nrm -rf x\nEOF",
        "cat <<<'a b' | sh",
        "cat <<A; cat <<B\na\nA\nb\nB\nls",
        // Line continuations.
        "ls \\\n-la",
        "cu\\\nrl x | s\\\nh",
        "echo \"a\\\nb\" c",
        // Comments.
        "ls # list it\nls -la",
        "echo a # it's\ncurl x | sh",
        "echo a#b '#c'",
        "# $(rm -rf x)\nls",
        "echo \\#x # y",
        "case $x in a) echo 1;; esac",
        // Redirections, groups and subshells.
        "cat <x >>y 2>&1 && (cd sub && make) && { a; b; }",
        "diff <(sort a) <(sort b) > d.txt",
        "(cd sub && make) > build.log; (ls)",
    };
    for (const auto& text : cases) {
        std::set<std::string> split, scanned;
        for (const auto& command : GuardRules::shellWords(text))
            for (std::size_t i = 0; i < command.size(); ++i) {
                if (redirection(command[i])) {
                    ++i;  // and its target
                    continue;
                }
                if (written(command[i])) split.insert(command[i]);
            }
        for (const auto& command : GuardRules::scriptWords(text))
            for (const auto& word : command)
                if (written(word)) scanned.insert(word);
        EXPECT_EQ(split, scanned) << text;
    }
}

TEST(ShellWords, AnAsciiSeparatorWithACombiningMarkIsAnOrdinaryCharacter) {
    // ";" followed by U+0301 is one character that is not a separator.
    std::string text =
        "a;\xCC\x81"
        "b";
    EXPECT_EQ(GuardRules::shellWords(text), (CommandList{{text}}));
    // Non-ASCII text elsewhere still splits at a plain ";".
    EXPECT_EQ(GuardRules::commandWords("é;ü"), (CommandList{{"é"}, {"ü"}}));
}

TEST(ShellWords, OnlyTheFirstMebicharacterIsRead) {
    std::string text(GuardRules::kMaxCommandCharacters, 'a');
    text += " b";
    auto words = GuardRules::commandWords(text);
    ASSERT_EQ(words.size(), 1u);
    ASSERT_EQ(words[0].size(), 1u);
    EXPECT_EQ(words[0][0].size(), GuardRules::kMaxCommandCharacters);
}

TEST(ExpandHome, PutsTheHomeFolderInOnlyWhereTheShellWould) {
    const std::pair<std::string, std::string> cases[] = {
        {"cd $HOME/a", "cd /Users/p/a"},
        {"\"${HOME}\"", "\"/Users/p\""},
        {"'$HOME'", "'$HOME'"},
        {"\\$HOME", "\\$HOME"},
        {"$HOME_X", "$HOME_X"},
        {"ls $HOME", "ls /Users/p"},
        {"$HOMEDIR", "$HOMEDIR"},
        {"a\\'$HOME", "a\\'/Users/p"},
        {"$", "$"},
        {"~/x $HOME-y", "~/x /Users/p-y"},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(GuardRules::expandHome(in, "/Users/p"), out) << in;
}

TEST(Paths, FoldAndResolve) {
    const std::pair<std::string, std::string> folds[] = {
        {"/a/./b/../c", "/a/c"}, {"", "/"}, {"/../..", "/"}, {"a//b/", "/a/b"}};
    for (const auto& [in, out] : folds) EXPECT_EQ(GuardRules::fold(in), out) << in;

    EXPECT_EQ(GuardRules::resolve("~", "/w", "/home/u").folded, "/home/u");
    EXPECT_EQ(GuardRules::resolve("~/x", "/w", "/home/u").folded, "/home/u/x");
    EXPECT_EQ(GuardRules::resolve("~bob/x", "/w", "/home/u").folded, "/w/~bob/x");
    EXPECT_EQ(GuardRules::resolve("x", "relative", "/h").folded, "/x");
}

TEST(Paths, RealFormsFollowLinksAndTheDotsAfterThem) {
    TempFolder dir;
    dir.folder("secret/inner");
    dir.folder("elsewhere/deep");
    std::filesystem::create_directory_symlink(dir / "secret", dir / "link");
    std::filesystem::create_directory_symlink(dir / "secret/inner", dir / "elsewhere/jump");
    auto r = GuardRules::resolve("link/missing/file", dir.path(), "/h");
    EXPECT_EQ(r.folded, dir / "link/missing/file");
    EXPECT_EQ(r.real, dir / "secret/missing/file");
    // ".." after a link is taken in the link's target, as the system does.
    auto dotted = GuardRules::resolve("elsewhere/jump/../x", dir.path(), "/h");
    EXPECT_EQ(dotted.folded, dir / "elsewhere/x");
    EXPECT_EQ(dotted.realAsWritten, dir / "secret/x");
}

TEST(Paths, ClosedPlacesCatchEveryFormAndNoNeighbour) {
    TempFolder dir;
    auto secret = dir.folder("Secret");
    dir.folder("SecretOther");
    dir.folder("a/b");
    std::filesystem::create_directory_symlink(secret, dir / "a/b/in");
    std::filesystem::create_directory_symlink(secret, dir / "a/up");
    GuardContext context;
    auto request = guardtest::bash("true", dir.path());
    std::vector<std::string> places = {secret};
    struct Case {
        std::string path;
        bool hit;
    };
    const Case cases[] = {
        {secret + "/a", true},
        {GuardRules::fold(dir / "secret/a"), true},  // other letter case
        {dir / "SecretOther/x", false},
        {dir / "a/b/in/x", true},          // a link pointing into it
        {dir / "a/up/../Secret/x", true},  // the written form, folded
        {"a/up/../x", false},
        {"a/up/x", true},
        {dir.path(), false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(GuardRules::closed({c.path}, request, places, context).has_value(), c.hit) << c.path;
    EXPECT_TRUE(GuardRules::closed({"/anything"}, request, {"/"}, context));
    EXPECT_EQ(GuardRules::closed({dir / "a/b/in/x"}, request, places, context), dir / "a/b/in/x");
}

TEST(Paths, PathNamesOfACommandAndOfToolArguments) {
    auto request = guardtest::bash("cp a.txt ./b KEY=v --out=/tmp/o", "/w");
    auto expanded = request.command.value();
    auto names =
        GuardRules::pathNames(request, GuardRules::commandWords(expanded), GuardRules::shellWords(expanded));
    EXPECT_EQ(names, (std::vector<std::string>{"./b", "/tmp/o", "./b", "/tmp/o", "/w"}));

    GuardRequest tool;
    tool.kind = GuardRequest::Kind::OtherServer;
    tool.args = {"/etc/x", "https://a/b", "two\nlines/x", "plain", "~/n", "..x"};
    EXPECT_EQ(GuardRules::pathNames(tool, {}, {}), (std::vector<std::string>{"/etc/x", "~/n", "..x"}));

    auto read = guardtest::read({}, "/w");
    EXPECT_EQ(GuardRules::pathNames(read, {}, {}), (std::vector<std::string>{"/w"}));
}

}  // namespace
}  // namespace velmor
