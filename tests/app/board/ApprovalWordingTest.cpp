#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "Velmor/board/ApprovalWording.h"
#include "shared/hook/HookEvent.h"

using namespace velmor;
using Json = nlohmann::json;

namespace {

// The suggestions as a request carrying `suggestions` reads them.
std::vector<PermissionSuggestion> suggested(const Json& suggestions) {
    auto event = HookEvent::parse(Json{{"hook_event_name", "PermissionRequest"},
                                       {"session_id", "s"},
                                       {"permission_suggestions", suggestions}});
    return event ? event->permissionSuggestions : std::vector<PermissionSuggestion>{};
}

}  // namespace

TEST(ApprovalWordingTest, AlwaysRuleWording) {
    struct Case {
        Json suggestions;
        std::optional<std::string> want;
    } cases[] = {
        {Json::array(), std::nullopt},
        {"addRules", std::nullopt},
        {Json::array({1, 2}), std::nullopt},
        {Json::array({{{"type", "addRules"},
                       {"destination", "localSettings"},
                       {"rules", Json::array({{{"toolName", "Bash"}, {"ruleContent", "npm test:*"}}})}}}),
         "allow Bash(npm test:*), this project, on this computer only (.claude/settings.local.json)"},
        {Json::array({{{"type", "replaceRules"},
                       {"behavior", "deny"},
                       {"destination", "userSettings"},
                       {"rules", Json::array({{{"toolName", "Read"}}, {{"ruleContent", 5}}})}},
                      {{"type", "setMode"}, {"destination", "session"}}}),
         "replace with deny Read, ?, every project (your ~/.claude/settings.json)\n"
         "switch to ? mode, until this session ends"},
        {Json::array({{{"type", "addDirectories"},
                       {"directories", Json::array({"/a", "/b"})},
                       {"destination", "cliArg"}}}),
         "let it work in /a, /b, for this run"},
        {Json::array({{{"type", "removeDirectories"},
                       {"directories", Json::array({"/a"})},
                       {"destination", "elsewhere"}}}),
         "stop it working in /a, elsewhere"},
        {Json::array({{{"type", "mystery"}, {"z", "a/b"}, {"a", 1}}}),
         "{\"a\":1,\"type\":\"mystery\",\"z\":\"a/b\"}"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ApprovalWording::alwaysRule(suggested(c.suggestions)), c.want) << c.suggestions.dump();
    }
    EXPECT_EQ(ApprovalWording::alwaysRule({}), std::nullopt);
}

// A mode change says what the mode lets Claude Code do, its own name beside it; a mode it does not
// know keeps the plain "switch to" form.
TEST(ApprovalWordingTest, ModeChangesSayWhatTheyDo) {
    struct Case {
        Json mode;
        std::string want;
    } cases[] = {
        {"acceptEdits",
         "let Claude Code edit files without asking (acceptEdits mode), until this session ends"},
        {"plan", "let Claude Code only plan, changing nothing (plan mode), until this session ends"},
        {"default",
         "have Claude Code ask again before edits and commands (default mode), until this session ends"},
        {"bypassPermissions",
         "let Claude Code do anything without asking (bypassPermissions mode), until this session ends"},
        {"turbo", "switch to turbo mode, until this session ends"},
        {7, "switch to ? mode, until this session ends"},
    };
    for (const Case& c : cases) {
        const Json suggestions =
            Json::array({{{"type", "setMode"}, {"mode", c.mode}, {"destination", "session"}}});
        EXPECT_EQ(ApprovalWording::alwaysRule(suggested(suggestions)), c.want) << c.mode.dump();
    }
}

TEST(ApprovalWordingTest, DetailOfEachInputShape) {
    struct Case {
        const char* tool;
        Json input;
        std::string want;
    } cases[] = {
        {"ExitPlanMode", {{"plan", "1. do it"}}, "1. do it"},
        {"Bash", {{"command", "ls -la"}, {"file_path", "/x"}}, "ls -la"},
        {"Edit",
         {{"file_path", "/p/a.c"}, {"new_string", "x"}, {"replace_all", true}},
         "/p/a.c\n\nNew text, every match (1 line):\nx"},
        {"Edit",
         {{"file_path", "/p/a.c"}, {"new_string", "x"}, {"replace_all", "true"}},
         "/p/a.c\n\nNew text (1 line):\nx"},
        {"Write", {{"file_path", "/p/w"}, {"content", "a\nb"}}, "/p/w\n\nWrites (2 lines):\na\nb"},
        {"Write", {{"file_path", "/p/w"}, {"content", "a\nb\n"}}, "/p/w\n\nWrites (3 lines):\na\nb\n"},
        {"MultiEdit",
         {{"file_path", "/m"},
          {"edits", Json::array({{{"new_string", "1"}}, Json::object(), {{"new_string", "3"}}})}},
         "/m\n\nEdit 1 of 3, new text (1 line):\n1\n\nEdit 2 of 3, new text (1 line):\n\n\nEdit 3 of 3, new "
         "text (1 line):\n3"},
        {"NotebookEdit",
         {{"notebook_path", "/n.ipynb"}, {"new_source", "print(1)"}},
         "/n.ipynb\n\nNew cell (1 line):\nprint(1)"},
        {"WebFetch", {{"url", "https://a.org/x"}, {"prompt", "y"}}, "https://a.org/x"},
        {"WebSearch", {{"query", "a/b"}, {"n", 2}}, "{\n  \"n\": 2,\n  \"query\": \"a/b\"\n}"},
    };
    for (const Case& c : cases) EXPECT_EQ(ApprovalWording::detail(c.tool, c.input), c.want) << c.tool;
}

TEST(ApprovalWordingTest, LongDetailIsCutWithACount) {
    // The note's words stay plural whatever the counts.
    const std::pair<std::string, std::string> cases[] = {
        {"x", "1 more characters (1 lines)"},
        {"ab\ncd", "5 more characters (2 lines)"},
        {"\n\n", "2 more characters (3 lines)"},
    };
    for (const auto& [rest, note] : cases) {
        const std::string cmd = std::string(100000, 'x') + rest;
        EXPECT_EQ(ApprovalWording::detail("Bash", {{"command", cmd}}),
                  std::string(100000, 'x') + "\n\n[" + note +
                      " not shown here. Answer in the terminal to read all of it.]")
            << note;
    }
    std::string exact(100000, 'y');
    EXPECT_EQ(ApprovalWording::detail("Bash", {{"command", exact}}), exact);
}

// What would run is what the card shows: nothing in a model's text may hide, reorder or restyle a
// part of it.
TEST(ApprovalWordingTest, DetailHidesNothingOfWhatRuns) {
    const std::string tail = "; echo hidden-tail-ran > pwned.txt";
    std::string separators, returns, separatorMarks, returnMarks;
    for (int i = 0; i < 40; ++i) {
        separators += "\xe2\x80\xa8", returns += "\r";
        separatorMarks += "\u27e8U+2028\u27e9", returnMarks += "\u27e8U+000D\u27e9";
    }
    const std::pair<std::string, std::string> cases[] = {
        {"ls -la" + separators + tail, "ls -la" + separatorMarks + tail},
        {"ls -la" + returns + tail, "ls -la" + returnMarks + tail},
        {"ls -la" + std::string(500, ' ') + tail, "ls -la (500 spaces) " + tail},
        // Right-to-left override and its pop: the letters stay in the order that runs.
        {"echo \xe2\x80\xaetxt.exe\xe2\x80\xac", "echo \u27e8U+202E\u27e9txt.exe\u27e8U+202C\u27e9"},
        {"printf '\x1b[8mhidden\x1b[0m'", "printf '\u27e8U+001B\u27e9[8mhidden\u27e8U+001B\u27e9[0m'"},
        {"r\xe2\x80\x8bm -rf x", "r\u27e8U+200B\u27e9m -rf x"},
        // No word break to the shell, so no comment either: the tail runs and shows.
        {"ls -la\xc2\xa0# ; echo tail-ran > f", "ls -la\u27e8U+00A0\u27e9# ; echo tail-ran > f"},
        {"ls -la \xcd\x8f# ; echo tail-ran > f", "ls -la \u27e8U+034F\u27e9# ; echo tail-ran > f"},
        // Drawn blank or like a "#", and no comment sign to the shell.
        {"ls -la\xe2\xa0\x80# ; echo tail-ran > f", "ls -la\u27e8U+2800\u27e9# ; echo tail-ran > f"},
        {"ls -la \xef\xbc\x83 ; echo tail-ran > f", "ls -la \u27e8U+FF03\u27e9 ; echo tail-ran > f"},
        // A right-to-left letter first would lay the line out right to left, the tail after the "#".
        {"\xd7\x90; echo tail-ran > f \xd7\x91 # ls -la",
         "\u27e8U+05D0\u27e9; echo tail-ran > f \u27e8U+05D1\u27e9 # ls -la"},
        // Quoted words of any script stay readable.
        {"git commit -m \"Fonctionnalit\xc3\xa9 ajout\xc3\xa9"
         "e\"",
         "git commit -m \"Fonctionnalit\xc3\xa9 ajout\xc3\xa9"
         "e\""},
        {"a\tb\nc", "a\tb\nc"},
    };
    for (const auto& [command, shown] : cases)
        EXPECT_EQ(ApprovalWording::detail("Bash", {{"command", command}}), shown) << shown;
    EXPECT_EQ(ApprovalWording::detail("Write", {{"file_path", "a\xe2\x80\xa9.txt"}, {"content", "x"}}),
              "a?.txt\n\nWrites (1 line):\nx");
    Json suggestion = {{"type", "addRules"},
                       {"rules", {{{"toolName", "Bash"}, {"ruleContent", "ls\xe2\x80\xae:*"}}}},
                       {"destination", "session"}};
    Json suggestions = Json::array({suggestion});
    EXPECT_EQ(ApprovalWording::alwaysRule(suggested(suggestions)),
              "allow Bash(ls?:*), until this session ends");
}
