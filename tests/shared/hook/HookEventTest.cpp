#include "shared/hook/HookEvent.h"

#include <gtest/gtest.h>

#include "shared/hook/HookWire.h"

namespace velmor {
namespace {

using Json = nlohmann::json;

TEST(HookEventTest, EveryEventNameReadsBackAsItself) {
    using N = HookEvent::Name;
    const std::pair<const char*, N> cases[] = {
        {"SessionStart", N::SessionStart},
        {"SessionEnd", N::SessionEnd},
        {"UserPromptSubmit", N::UserPromptSubmit},
        {"PreToolUse", N::PreToolUse},
        {"PostToolUse", N::PostToolUse},
        {"PostToolUseFailure", N::PostToolUseFailure},
        {"PermissionRequest", N::PermissionRequest},
        {"Notification", N::Notification},
        {"Stop", N::Stop},
        {"StopFailure", N::StopFailure},
        {"SubagentStop", N::Other},
        {"stop", N::Other},
        {"", N::Other},
    };
    for (const auto& [text, name] : cases) {
        auto e = HookEvent::parse(Json{{"hook_event_name", text}, {"session_id", "s"}});
        ASSERT_TRUE(e) << text;
        EXPECT_EQ(e->name, name) << text;
        EXPECT_TRUE(e->faults.empty()) << text;
        if (name != N::Other) {
            EXPECT_EQ(HookEvent::text(name), text);
        }
    }
}

TEST(HookEventTest, ReadsEveryMemberTheRelayAndClaudeCodeWrite) {
    const Json line = {
        {HookWire::kEventName, "PostToolUseFailure"},
        {HookWire::kSessionId, "s1"},
        {HookWire::kCwd, "/home/p/app"},
        {HookWire::kTranscriptPath, "/home/p/.claude/projects/app/s1.jsonl"},
        {HookWire::kAgentId, "a1"},
        {HookWire::kNotificationType, "idle_prompt"},
        {HookWire::kPrompt, "fix it"},
        {HookWire::kLastAssistantMessage, "Done."},
        {HookWire::kMessage, "msg"},
        {HookWire::kToolName, "Bash"},
        {HookWire::kToolInput, {{"command", "ls"}}},
        {HookWire::kToolResponse, "out"},
        {HookWire::kToolUseId, "t1"},
        {HookWire::kPermissionSuggestions, Json::array({{{"type", "addRules"}}})},
        {HookWire::kError, "exit 1"},
        {HookWire::kErrorDetails, {{"message", "details"}, {"type", "ignored"}}},
        {HookWire::kErrorMessage, {{"type", "overloaded"}}},
        {HookWire::kTermProgram, "kitty"},
        {HookWire::kBundleId, "kitty"},
        {HookWire::kHostPid, 4242},
        {HookWire::kJob, "job-1"},
        {HookWire::kJobName, "nightly"},
        {HookWire::kTty, "/dev/pts/3"},
        {HookWire::kTitle, "Fix the build"},
        {HookWire::kKind, HookWire::kAskUserQuestionKind},
    };
    const std::string text = line.dump();
    auto e = HookEvent::parseLine(text);
    ASSERT_TRUE(e) << e.status().message();
    EXPECT_TRUE(e->faults.empty());
    EXPECT_EQ(e->name, HookEvent::Name::PostToolUseFailure);
    EXPECT_EQ(e->sessionId, "s1");
    EXPECT_EQ(e->sessionKey(), "s1");
    EXPECT_EQ(e->cwd, "/home/p/app");
    EXPECT_EQ(e->transcriptPath, "/home/p/.claude/projects/app/s1.jsonl");
    EXPECT_TRUE(e->fromAgent());
    EXPECT_EQ(e->notificationType, "idle_prompt");
    EXPECT_EQ(e->prompt, "fix it");
    EXPECT_EQ(e->lastAssistantMessage, "Done.");
    EXPECT_EQ(e->message, "msg");
    EXPECT_EQ(e->tool, "Bash");
    EXPECT_EQ(e->toolInput, (Json{{"command", "ls"}}));
    EXPECT_EQ(e->toolResponse, Json("out"));
    EXPECT_EQ(e->toolUseId, "t1");
    EXPECT_EQ(e->permissionSuggestions, line[HookWire::kPermissionSuggestions]);
    EXPECT_EQ(e->error, "exit 1");
    EXPECT_EQ(e->errorDetails, "details");
    EXPECT_EQ(e->errorMessage, "overloaded");
    EXPECT_EQ(e->termProgram, "kitty");
    EXPECT_EQ(e->bundleId, "kitty");
    EXPECT_EQ(e->hostPid, 4242);
    EXPECT_EQ(e->job, "job-1");
    EXPECT_EQ(e->jobName, "nightly");
    EXPECT_EQ(e->tty, "/dev/pts/3");
    EXPECT_EQ(e->title, "Fix the build");
    EXPECT_TRUE(e->askUserQuestion);
    EXPECT_FALSE(e->fromRunner());
}

TEST(HookEventTest, AFaultyMemberIsNamedAndDropsNothingElse) {
    struct Case {
        const char* key;
        Json value;
        const char* fault;
    };
    const Case cases[] = {
        {"hook_event_name", 7, "is not text."},
        {"session_id", Json::array(), "is not text."},
        {"cwd", false, "is not text."},
        {"tool_name", 1.5, "is not text."},
        {"tool_input", "ls", "is not an object."},
        {"tool_use_id", Json::object(), "is not text."},
        {"error", 3, "is neither text nor an object."},
        {"term_program", 7, "is not text."},
        {"velmor_host_pid", "12", "is not a whole number."},
        {"velmor_host_pid", 1.5, "is not a whole number."},
        {"velmor_tty", true, "is not text."},
        {"velmor_kind", "other", "holds an unknown kind."},
    };
    const Json good = {
        {"hook_event_name", "PreToolUse"}, {"session_id", "s"},      {"cwd", "/p"}, {"tool_name", "Read"},
        {"tool_input", Json::object()},    {"term_program", "kitty"}};
    for (const Case& c : cases) {
        Json line = good;
        line[c.key] = c.value;
        auto e = HookEvent::parse(line);
        ASSERT_TRUE(e) << c.key;
        EXPECT_EQ(e->faults, std::vector<std::string>{"The key \"" + std::string(c.key) + "\" " + c.fault})
            << c.key;
        // The faulty member reads as absent; the rest of the line is kept.
        const std::string key = c.key;
        EXPECT_EQ(e->name, key == "hook_event_name" ? HookEvent::Name::Other : HookEvent::Name::PreToolUse);
        EXPECT_EQ(e->sessionId, key == "session_id" ? "" : "s");
        EXPECT_EQ(e->cwd, key == "cwd" ? "" : "/p");
        EXPECT_EQ(e->tool, key == "tool_name" ? "" : "Read");
        EXPECT_TRUE(e->toolInput.is_object());
        EXPECT_EQ(e->termProgram, key == "term_program" ? "" : "kitty");
        EXPECT_FALSE(e->hostPid);
        EXPECT_FALSE(e->askUserQuestion);
    }
}

TEST(HookEventTest, MissingNameOrSessionIsAFaultAndTheSessionFallsBackToItsFolder) {
    auto e = HookEvent::parse(Json{{"cwd", "/p/app"}, {"session_id", nullptr}});
    ASSERT_TRUE(e);
    EXPECT_EQ(e->faults, (std::vector<std::string>{R"(The key "hook_event_name" is missing.)",
                                                   R"(The key "session_id" is missing.)"}));
    EXPECT_EQ(e->name, HookEvent::Name::Other);
    EXPECT_EQ(e->sessionKey(), "unknown+/p/app");
}

TEST(HookEventTest, OnlyAJsonObjectIsALine) {
    for (const char* line : {"[1,2]", "\"Stop\"", "{\"a\":", "", "{} x"})
        EXPECT_FALSE(HookEvent::parseLine(line)) << line;
    const std::string deep = std::string(300, '[') + std::string(300, ']');
    EXPECT_FALSE(HookEvent::parseLine("{\"tool_input\":" + deep + "}"));
}

TEST(HookEventTest, TheRunnersOwnSessionsAreMarked) {
    auto e = HookEvent::parse(Json{
        {"hook_event_name", "Stop"}, {"session_id", "s"}, {"term_program", HookWire::kRunnerTermProgram}});
    ASSERT_TRUE(e);
    EXPECT_TRUE(e->fromRunner());
}
}  // namespace
}  // namespace velmor
