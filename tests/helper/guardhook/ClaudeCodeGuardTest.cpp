/*
 * Checks both directions of ClaudeCodeGuard: the plugin files and hook lines it writes for Claude
 * Code, and the hook JSON it reads and answers. Tool inputs mostly go through requestOf, which
 * wraps them in a PreToolUse hook, turns that into text and parses it back into a GuardRequest.
 * The expected limits come from the class's own constants where it has them, so those tests follow
 * a changed limit. Only the quoting test starts a program; the others work in memory and share no
 * state.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <nlohmann/json.hpp>

#include "tests/helper/HelperFakes.h"
#include "tests/shared/link/LinkTestSupport.h"
#include "velmor_helper/guardhook/ClaudeCodeGuard.h"

namespace velmor {
namespace {

using nlohmann::json;
using Kind = GuardRequest::Kind;

// An ASSERT cannot be used in a function that returns a value. After a failed parse the caller
// therefore gets an empty request, and its own checks fail instead of reading an empty optional.
GuardRequest requestOf(const json& toolInput, const std::string& tool = "Bash") {
    json hook = {
        {"hook_event_name", "PreToolUse"}, {"tool_name", tool}, {"tool_input", toolInput}, {"cwd", "/w"}};
    auto parsed = ClaudeCodeGuard::parse(hook.dump());
    EXPECT_TRUE(parsed && parsed->request) << hook.dump();
    return parsed && parsed->request ? *parsed->request : GuardRequest{};
}

GuardLocal sampleLocal() {
    GuardLocal local;
    local.session = "00112233445566778899aabbccddeeff";
    local.helperFolder = "/h/helper/abcd1234";
    local.keyFile = "/h/helper/abcd1234/keys/00112233445566778899aabbccddeeff";
    local.denied = {"/h/.ssh"};
    local.askWait = 180;
    return local;
}

TEST(ClaudeCodeGuard, WritesThePluginWithItsDigestInBothLines) {
    auto plugin = ClaudeCodeGuard::files("/usr/lib/velmor/velmor-helper", "/s/RUN/guard", sampleLocal());
    // Must stop the test on failure, because the lines below index the three files.
    ASSERT_EQ(plugin.files.size(), 3u);
    EXPECT_EQ(plugin.files[0].first, ".claude-plugin/plugin.json");
    // Compared byte for byte, so key order and spacing count as well.
    EXPECT_EQ(
        plugin.files[0].second,
        R"({"description":"Velmor's check before each action.","name":"velmor-guard","version":"1.0.0"})");
    EXPECT_EQ(plugin.files[2].first, "guard.json");
    EXPECT_EQ(plugin.digest, ClaudeCodeGuard::sha256Hex(plugin.files[2].second));
    // Slashes in guard.json are written plain, unlike in the answers further down, where they are
    // escaped.
    EXPECT_EQ(plugin.files[2].second.find("\\/"), std::string::npos);
    // Claude Code takes exit status 2 from this hook as a refusal, so a guard that cannot start or
    // crashes blocks the call. The start line ends in "exit 0" instead, so its failure does not
    // hold up the session.
    std::string hook = "'/usr/lib/velmor/velmor-helper' guard --plugin '/s/RUN/guard' --local-sha " +
                       plugin.digest + " || exit 2";
    std::string start =
        "'/usr/lib/velmor/velmor-helper' guard --event start --plugin '/s/RUN/guard' --local-sha " +
        plugin.digest + "; exit 0";
    EXPECT_EQ(plugin.files[1].first, "hooks/hooks.json");
    EXPECT_EQ(
        plugin.files[1].second,
        R"({"hooks":{"PreToolUse":[{"hooks":[{"command":")" + hook +
            R"(","timeout":15,"type":"command"}],"matcher":"*"}],"SessionStart":[{"hooks":[{"command":")" +
            start + R"(","timeout":10,"type":"command"}]}]}})");

    // One more denied folder has to change the digest, or a hook line written for the old settings
    // would accept a guard.json with other ones.
    GuardLocal changed = sampleLocal();
    changed.denied.push_back("/h/.aws");
    EXPECT_NE(ClaudeCodeGuard::files("/p", "/q", changed).digest, plugin.digest);
}

TEST(ClaudeCodeGuard, QuotedPathsRunTheExactProgram) {
    test::TempFolder dir;
    // The space would split an unquoted path in two, and the apostrophe would end a single-quoted
    // one early.
    std::string folder = dir / "it's here";
    ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
    std::string program = folder + "/velmor-helper";
    {
        // The inner block closes the stream before the script runs; Linux refuses to execute a
        // file that is still open for writing.
        std::ofstream script(program);
        script << "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"$(dirname \"$0\")/args\"\n";
    }
    ::chmod(program.c_str(), 0700);
    std::string line = ClaudeCodeGuard::hookLine(program, folder + "/plug'in", "ab12");
    // Two shells read this text. The one started by std::system takes off the outer quotes and
    // passes the line on as one argument; the inner one then splits it into the program and its
    // arguments.
    ASSERT_EQ(std::system(("/bin/sh -c " + ClaudeCodeGuard::quote(line)).c_str()), 0);
    EXPECT_EQ(testing::slurp(folder + "/args"),
              "guard\n--plugin\n" + folder + "/plug'in\n--local-sha\nab12\n");
    // A single-quoted word cannot hold an apostrophe, so the quotes are closed, an escaped
    // apostrophe is added and the quotes are opened again.
    EXPECT_EQ(ClaudeCodeGuard::quote("a'b"), "'a'\\''b'");
}

TEST(ClaudeCodeGuard, NamesToolKindsFromTheSharedTable) {
    struct Case {
        const char* tool;
        Kind kind;
        std::optional<std::string> server;
    };
    // Names must match letter for letter: "bash" is not the known tool "Bash". A server tool
    // carries the server between its double underscores, "github" in the example; "mcp__solo" has
    // no second pair, so it stays a server tool without a server name. The two servers of Velmor
    // get kinds of their own and no name.
    for (const Case& c : {Case{"Read", Kind::ReadFile, {}}, Case{"LS", Kind::ReadFile, {}},
                          Case{"MultiEdit", Kind::WriteFile, {}}, Case{"BashOutput", Kind::Command, {}},
                          Case{"WebFetch", Kind::WebFetch, {}}, Case{"WebSearch", Kind::WebSearch, {}},
                          Case{"Task", Kind::SubAgent, {}}, Case{"bash", Kind::Other, {}},
                          Case{"mcp__velmor-door__search_notes", Kind::Door, {}},
                          Case{"mcp__velmor-ask__approve", Kind::AskTool, {}},
                          Case{"mcp__github__create_issue", Kind::OtherServer, "github"},
                          Case{"mcp__solo", Kind::OtherServer, {}}}) {
        auto request = requestOf(json::object(), c.tool);
        EXPECT_EQ(request.kind, c.kind) << c.tool;
        EXPECT_EQ(request.server, c.server) << c.tool;
    }
}

TEST(ClaudeCodeGuard, ReadsPathsGlobPrefixesCommandsAndTheRest) {
    auto read =
        requestOf({{"file_path", "/a/f"}, {"pattern", "/Users/a/src/**/*.txt"}, {"glob", "../x/*"}}, "Glob");
    EXPECT_EQ(read.paths, (std::vector<std::string>{"/a/f", "/Users/a/src/", "../x/"}));
    EXPECT_TRUE(read.args.empty() == false);  // the patterns themselves stay as arguments
    // A relative pattern that does not climb names no path of its own.
    EXPECT_EQ(requestOf({{"pattern", "src/*.ts"}}, "Glob").paths, std::vector<std::string>{});
    EXPECT_EQ(requestOf({{"pattern", "/etc/passwd"}}, "Grep").paths, std::vector<std::string>{"/etc/passwd"});
    // For a writing tool only the file path names a place; its pattern is not read as one.
    EXPECT_EQ(requestOf({{"pattern", "/etc/x"}, {"file_path", "/w/a"}}, "Write").paths,
              std::vector<std::string>{"/w/a"});

    // The JSON library reads the braces {"x", 3, "y"} as a list, since they are not name and value
    // pairs. Its texts are kept as arguments and the number is dropped.
    auto bash = requestOf({{"command", "rm -rf /"}, {"description", "rm -rf /"}, {"other", {"x", 3, "y"}}});
    EXPECT_EQ(bash.command, "rm -rf /");
    EXPECT_EQ(bash.args, (std::vector<std::string>{"x", "y"})) << "the command text is never an argument";
    EXPECT_EQ(bash.cwd, "/w");
    auto fetch = requestOf({{"url", "https://example.com/a"}, {"prompt", "sum"}}, "WebFetch");
    EXPECT_EQ(fetch.urls, std::vector<std::string>{"https://example.com/a"});
    EXPECT_EQ(fetch.args, std::vector<std::string>{"sum"});
}

// A file tool's text reaches the guard only for a git settings file, where the settings it makes
// are read; a shape it does not know leaves both empty, so the guard cannot read it.
TEST(ClaudeCodeGuard, CarriesWhatAFileToolLeavesInASettingsFile) {
    using Edits = std::vector<std::pair<std::string, std::string>>;
    auto write = requestOf({{"file_path", "/w/src/config"}, {"content", "[core]\n"}}, "Write");
    EXPECT_EQ(write.text, "[core]\n");
    EXPECT_TRUE(write.edits.empty());
    auto edit = requestOf(
        {{"file_path", "/w/Config"}, {"old_string", "a"}, {"new_string", "b"}, {"replace_all", true}},
        "Edit");
    EXPECT_FALSE(edit.text);
    // One replacement is one pair of old and new text; "replace_all" adds nothing to it.
    EXPECT_EQ(edit.edits, (Edits{{"a", "b"}}));
    auto multi = requestOf({{"file_path", "/w/config"},
                            {"edits", json::array({{{"old_string", "a"}, {"new_string", "b"}},
                                                   {{"old_string", "c"}, {"new_string", ""}}})}},
                           "MultiEdit");
    // The order of the edits is kept, and an empty new text stays in the list because it deletes
    // something.
    EXPECT_EQ(multi.edits, (Edits{{"a", "b"}, {"c", ""}}));

    // Each row spoils one thing: the file name, the type of the content, a missing new text, a
    // list item that is no edit, the size or the tool. The bad item also discards the good edit
    // before it, so no half-read list gets through. The size row is one byte over 256 KiB, 262,145
    // in all.
    const std::pair<json, const char*> unread[] = {
        {{{"file_path", "/w/notes.txt"}, {"content", "[core]\n"}}, "Write"},
        {{{"file_path", "/w/config.txt"}, {"old_string", "a"}, {"new_string", "b"}}, "Edit"},
        {{{"file_path", "/w/config"}, {"content", 3}}, "Write"},
        {{{"file_path", "/w/config"}, {"old_string", "a"}}, "Edit"},
        {{{"file_path", "/w/config"},
          {"edits", json::array({{{"old_string", "a"}, {"new_string", "b"}}, 1})}},
         "MultiEdit"},
        {{{"file_path", "/w/config"}, {"content", std::string(256 * 1024 + 1, 'x')}}, "Write"},
        {{{"command", "cat > config"}, {"content", "[core]\n"}}, "Bash"},
    };
    for (const auto& [input, tool] : unread) {
        auto request = requestOf(input, tool);
        EXPECT_FALSE(request.text) << input.dump().substr(0, 200);
        EXPECT_TRUE(request.edits.empty()) << input.dump().substr(0, 200);
    }
}

TEST(ClaudeCodeGuard, MarksInputsTooDeepOrTooLargeAsIncomplete) {
    auto nested = [](int lists) {
        json value = "deep";
        // json::array says plainly that a list is meant; braces around a single value may also be
        // taken as a copy of it.
        for (int i = 0; i < lists; ++i) value = json::array({value});
        return json{{"k", value}};
    };
    // Six lists around the text are still read and the seventh is too many. The text at the bottom
    // is then left out, and the mark tells the guard that it has not seen everything.
    auto seven = requestOf(nested(7));
    EXPECT_TRUE(seven.incomplete);
    EXPECT_TRUE(seven.args.empty());
    auto six = requestOf(nested(6));
    EXPECT_FALSE(six.incomplete);
    EXPECT_EQ(six.args, std::vector<std::string>{"deep"});
    EXPECT_FALSE(requestOf(nested(7), "Read").incomplete) << "reads are judged by their paths";

    json many = json::array();
    for (int i = 0; i < 1100; ++i) many.push_back("a" + std::to_string(i));
    auto wide = requestOf({{"list", many}}, "mcp__x__y");
    EXPECT_TRUE(wide.incomplete);
    // What fits is kept and the rest cut off, so the mark is the only sign that texts are gone.
    EXPECT_EQ(wide.args.size(), ClaudeCodeGuard::kMaxTexts);

    auto longText = requestOf({{"a", std::string(70000, 'z')}});
    EXPECT_TRUE(longText.incomplete);
    EXPECT_EQ(longText.args.at(0).size(), ClaudeCodeGuard::kMaxTextBytes);
}

TEST(ClaudeCodeGuard, ReadsTheSandboxFlagWarily) {
    struct Case {
        json flag;
        bool leaves;
    };
    // Only false, zero and the word "false" in either spelling shown leave the sandbox on. Null,
    // "no" and an empty list count as leaving it, so an unclear value is judged the stricter way.
    for (const Case& c :
         {Case{false, false}, Case{0, false}, Case{"FALSE", false}, Case{"false", false}, Case{true, true},
          Case{2, true}, Case{nullptr, true}, Case{"no", true}, Case{json::array(), true}})
        EXPECT_EQ(requestOf({{"command", "ls"}, {"dangerouslyDisableSandbox", c.flag}}).leavesSandbox,
                  c.leaves)
            << c.flag.dump();
    // A missing flag differs from a null one: it means that the sandbox stays.
    EXPECT_FALSE(requestOf({{"command", "ls"}}).leavesSandbox);
}

TEST(ClaudeCodeGuard, RefusesInputItCannotRead) {
    EXPECT_EQ(ClaudeCodeGuard::parse(R"({"hook_event_name":"SessionStart"})"),
              (ClaudeCodeGuard::HookInput{"SessionStart", std::nullopt}));
    // Other events are parsed too but carry no request, even when they name a tool.
    EXPECT_EQ(ClaudeCodeGuard::parse(R"({"hook_event_name":"PostToolUse","tool_name":"Bash"})")->request,
              std::nullopt);
    // A bad input may fail as a whole or come back without a request; both count as refused. The
    // last text holds a byte that UTF-8 does not allow.
    for (std::string bad :
         {std::string("[]"), std::string("not json"), std::string("{\"hook_event_name\":\"PreToolUse\"}"),
          std::string("{\"hook_event_name\":\"PreToolUse\",\"tool_name\":3}"),
          std::string("{\"a\":\"\xff\"}")})
        EXPECT_FALSE(ClaudeCodeGuard::parse(bad) && ClaudeCodeGuard::parse(bad)->request) << bad;
    std::string big = R"({"hook_event_name":"PreToolUse","tool_name":"Bash","x":")";
    // The filler leaves room for the two closing characters, which makes the text valid JSON
    // exactly one byte over the limit. Only its length can be the reason for the refusal.
    big += std::string(ClaudeCodeGuard::kMaxInput + 1 - big.size() - 2, 'a') + "\"}";
    ASSERT_EQ(big.size(), ClaudeCodeGuard::kMaxInput + 1);
    EXPECT_FALSE(ClaudeCodeGuard::parse(big));
}

TEST(ClaudeCodeGuard, AnswersWithTheHookOutput) {
    // A pass prints nothing, which leaves the decision to Claude Code's own permission rules.
    EXPECT_FALSE(ClaudeCodeGuard::answer(GuardVerdict::pass()));
    EXPECT_EQ(
        ClaudeCodeGuard::answer(GuardVerdict::allow()),
        R"({"hookSpecificOutput":{"hookEventName":"PreToolUse","permissionDecision":"allow","permissionDecisionReason":"Velmor's guard: allowed."}})");
    EXPECT_EQ(
        ClaudeCodeGuard::answer(GuardVerdict::deny("not /etc/x")),
        R"({"hookSpecificOutput":{"hookEventName":"PreToolUse","permissionDecision":"deny","permissionDecisionReason":"not \/etc\/x"}})");
    auto ask = ClaudeCodeGuard::answer(GuardVerdict::ask(GuardAsk::exit("example.com")));
    ASSERT_TRUE(ask);
    // Parsed first, so that escaped characters in the text do not matter to the comparison.
    EXPECT_EQ(json::parse(*ask)["hookSpecificOutput"]["permissionDecisionReason"],
              GuardAsk::exit("example.com").line());
}

}  // namespace
}  // namespace velmor
