/*
 * Pins down how BoardPayload reads hook events and tool inputs: which session and host an event
 * belongs to, which prompts a person typed, and what the board shows for steps, line counts and
 * failures. The inputs are loosely typed JSON, so many cases feed missing, blank or wrongly typed
 * fields and expect a fallback or no value instead of an error. Each check stands alone, with no
 * board or shared state behind it.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "Velmor/board/BoardPayload.h"

using namespace velmor;
using Json = nlohmann::json;

namespace {

// A line that does not parse marks the test failed and yields an empty event, so the caller's
// checks still run.
HookEvent event(const Json& line) {
    Result<HookEvent> e = HookEvent::parse(line);
    EXPECT_TRUE(e) << line.dump();
    return e ? std::move(e).value() : HookEvent{};
}

}  // namespace

TEST(BoardPayloadTest, SessionIdFallsBackToTheFolder) {
    EXPECT_EQ(event({{"session_id", "abc"}, {"cwd", "/tmp/x"}}).sessionKey(), "abc");
    // An empty id counts as missing, as does the number 7 below. The key then is "unknown+" and
    // the folder, so nameless sessions in different folders stay apart.
    EXPECT_EQ(event({{"session_id", ""}, {"cwd", "/tmp/x"}}).sessionKey(), "unknown+/tmp/x");
    EXPECT_EQ(event(Json::object()).sessionKey(), "unknown+");
    EXPECT_EQ(event({{"session_id", 7}}).sessionKey(), "unknown+");
}

TEST(BoardPayloadTest, HostFromJobOrTerminal) {
    Json job = {
        {"velmor_job", "ABCDEF12"}, {"term_program", "kitty"}, {"cwd", "/w"}, {"velmor_tty", "/dev/pts/3"}};
    // The job wins over the terminal. Its id is lowercased, and folder and tty are left out
    // although both have a form that the terminal case further down accepts.
    auto h = BoardPayload::host(event(job));
    ASSERT_TRUE(h);
    EXPECT_EQ(h->bundleId, "claude-bg:abcdef12");
    EXPECT_FALSE(h->cwd);
    EXPECT_FALSE(h->tty);

    Json term = {{"term_program", "kitty"},
                 {"cwd", "relative/dir"},
                 {"velmor_tty", "/dev/ttys001"},
                 {"velmor_host_pid", 4242}};
    h = BoardPayload::host(event(term));
    // A bad field is dropped by itself: the relative folder and a tty not of the /dev/pts form go,
    // while name and pid stay.
    ASSERT_TRUE(h);
    EXPECT_EQ(h->name, "kitty");
    EXPECT_FALSE(h->cwd);
    EXPECT_FALSE(h->tty);
    EXPECT_EQ(h->pid, 4242);

    Json ok = {
        {"term_program", ""}, {"bundle_id", "konsole"}, {"cwd", "/w/p"}, {"velmor_tty", "/dev/pts/12"}};
    // With an empty term_program the bundle id names the host, here in its display spelling.
    h = BoardPayload::host(event(ok));
    ASSERT_TRUE(h);
    EXPECT_EQ(h->name, "Konsole");
    EXPECT_EQ(h->cwd, "/w/p");
    EXPECT_EQ(h->tty, "/dev/pts/12");

    // Neither a multiplexer nor a shell is a terminal to return to, so there is no host at all.
    EXPECT_FALSE(BoardPayload::host(event({{"term_program", "tmux"}, {"bundle_id", "bash"}})));
}

// The path must be absolute, end in .jsonl and have a projects folder right below one named like
// .claude. What stands before projects is the answer, so .claude-work is kept as a folder of its
// own.
TEST(BoardPayloadTest, ConfigDirFromTranscriptPath) {
    struct Case {
        std::optional<std::string> path;
        std::optional<std::string> want;
    } cases[] = {
        {"/home/u/.claude/projects/-home-u-app/1234.jsonl", "/home/u/.claude"},
        {"/home/u/.claude-work/projects/p/1.jsonl", "/home/u/.claude-work"},
        {"/home/u/.claude/projects/p/1.json", std::nullopt},
        {"home/u/.claude/projects/p/1.jsonl", std::nullopt},
        {"/home/u/.claude/other/p/1.jsonl", std::nullopt},
        {"/home/u/config/projects/p/1.jsonl", std::nullopt},
        {std::nullopt, std::nullopt},
    };
    // A missing path has no text to print, hence the placeholder.
    for (const Case& c : cases)
        EXPECT_EQ(BoardPayload::configDir(c.path), c.want) << c.path.value_or("(none)");
}

TEST(BoardPayloadTest, PersonPromptRefusesMachinePrefixes) {
    struct Case {
        const char* prompt;
        bool person;
    } cases[] = {
        {"Fix the tests please", true},
        {"  <TASK-notification>x", false},
        {"", false},
        {"   \n ", false},
        {"<system-reminder>", false},
        {"[System Notification] x", false},
        {"[handback-send-enforce] y", false},
        {"<teammate-message>", false},
        {"<cross-session-x>", false},
        {"<local-command-stdout>", false},
        {"tell me about <task-x>", true},
    };
    // Leading space and letter case do not hide a machine prefix, but the prefix counts just at
    // the start: a tag further into the sentence still leaves it a person's prompt. Blank prompts
    // are nobody's.
    for (const Case& c : cases) EXPECT_EQ(BoardPayload::personPrompt(c.prompt), c.person) << c.prompt;
}

TEST(BoardPayloadTest, StepLabels) {
    struct Case {
        const char* tool;
        Json input;
        const char* want;
    } cases[] = {
        {"mcp__solo", Json::object(), "solo"},
        {"mcp__notes__create_item", Json::object(), "notes \u00b7 create_item"},
        {"mcp__a__b__c", Json::object(), "a \u00b7 b__c"},
        {"Bash", {{"command", "npm test"}, {"description", "  "}}, "Runs \u00b7 npm test"},
        {"Bash", {{"command", "npm test"}, {"description", "Run the tests"}}, "Runs \u00b7 Run the tests"},
        {"Grep", {{"pattern", "TODO"}}, "Searches \u00b7 TODO"},
        {"Read", {{"file_path", "/a/b/c.txt"}}, "Reads \u00b7 c.txt"},
        {"LS", {{"path", "/a/b"}}, "Lists \u00b7 b"},
        {"Frobnicate", Json::object(), "Frobnicate"},
        {"WebFetch", {{"url", "https://x.org/a"}}, "Fetches \u00b7 https://x.org/a"},
    };
    // MCP names split at the first double underscore after the server, so "mcp__a__b__c" gives
    // server "a" and tool "b__c". For Bash a description goes before the command unless it is
    // blank. File tools show the last path part, and an unknown tool shows its own name.
    for (const Case& c : cases) EXPECT_EQ(BoardPayload::step(c.tool, c.input), c.want) << c.tool;
}

TEST(BoardPayloadTest, LineCounts) {
    // The pair is inserted lines, then removed ones. Just the middle line differs, so the
    // unchanged lines around it do not count.
    EXPECT_EQ(BoardPayload::lineCounts("Edit", {{"old_string", "a\nb\nc"}, {"new_string", "a\nX\nc"}}),
              std::make_pair(1, 1));
    // The closing newline leaves an empty last line, which makes three. For the same reason empty
    // content counts as one line, while absent content counts as none.
    EXPECT_EQ(BoardPayload::lineCounts("Write", {{"content", "a\nb\n"}}), std::make_pair(3, 0));
    EXPECT_EQ(BoardPayload::lineCounts("Write", {{"content", ""}}), std::make_pair(1, 0));
    EXPECT_EQ(BoardPayload::lineCounts("Write", Json::object()), std::make_pair(0, 0));
    // The edits add up: the first replaces one line by one, the second replaces one empty line by
    // two, which gives 1 + 2 inserted and 1 + 1 removed.
    EXPECT_EQ(BoardPayload::lineCounts(
                  "MultiEdit", {{"edits", Json::array({{{"old_string", "a"}, {"new_string", "b"}},
                                                       {{"old_string", ""}, {"new_string", "c\nd"}}})}}),
              std::make_pair(3, 2));
    EXPECT_EQ(BoardPayload::lineCounts("MultiEdit", {{"edits", "nope"}}), std::make_pair(0, 0));
    // An absent old_string has no lines, unlike an empty one, so nothing counts as removed.
    EXPECT_EQ(BoardPayload::lineCounts("Edit", {{"new_string", "x"}}), std::make_pair(1, 0));
    EXPECT_EQ(BoardPayload::lineCounts("Read", {{"content", "x"}}), std::make_pair(0, 0));
}

TEST(BoardPayloadTest, StopFailureLine) {
    EXPECT_EQ(BoardPayload::stopFailureLine(
                  event({{"error", {{"message", "rate limited"}}}, {"error_message", "try later"}})),
              "rate limited: try later");
    // Without a message the error's type stands in for it.
    EXPECT_EQ(BoardPayload::stopFailureLine(event({{"error", {{"type", "overloaded"}}}})), "overloaded");
    // Blank parts are dropped before joining, so no lone ": " remains.
    EXPECT_EQ(BoardPayload::stopFailureLine(event({{"error", "  "}, {"error_details", "\n"}})), std::nullopt);
    EXPECT_EQ(BoardPayload::stopFailureLine(event(Json::object())), std::nullopt);
    auto longLine = BoardPayload::stopFailureLine(
        event({{"error", std::string(150, 'a')}, {"error_message", std::string(150, 'b')}}));
    ASSERT_TRUE(longLine);
    // The parts join to 150 + 2 + 150 = 302 characters and are cut to 200. The byte size shows
    // that no ellipsis follows, as that would add three bytes.
    EXPECT_EQ(longLine->size(), 200u);
}
