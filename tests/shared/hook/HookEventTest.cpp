/*
 * Feeds hook lines to HookEvent and checks the event that comes out. parseLine takes text and
 * refuses anything but one JSON object, while parse starts from an object already read. Within an
 * object, a bad member does not fail the parse: it reads as absent or loses only its bad part, and
 * a sentence is added to faults. Tests therefore compare the values and the full fault list
 * together. withMember builds the small valid line that the suggestion and tool response tables
 * vary.
 */
#include "shared/hook/HookEvent.h"

#include <gtest/gtest.h>

#include "shared/hook/HookWire.h"

namespace velmor {
namespace {

using Json = nlohmann::json;

TEST(HookEventTest, EveryEventNameReadsBackAsItself) {
    using N = HookEvent::Name;
    // Matching is exact, including case: "stop" is not Stop. An unknown name, even an empty one,
    // is still text, so it gives Other without a fault.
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
        // Several names end up as Other, so it has no single text to be turned back into.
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
        {HookWire::kPermissionMode, "auto"},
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
    // Going through the dumped text covers the text parser as well as the reading of members.
    const std::string text = line.dump();
    auto e = HookEvent::parseLine(text);
    ASSERT_TRUE(e) << e.status().message();
    EXPECT_TRUE(e->faults.empty());
    EXPECT_EQ(e->name, HookEvent::Name::PostToolUseFailure);
    EXPECT_EQ(e->sessionId, "s1");
    EXPECT_EQ(e->sessionKey(), "s1");
    EXPECT_EQ(e->cwd, "/home/p/app");
    EXPECT_EQ(e->transcriptPath, "/home/p/.claude/projects/app/s1.jsonl");
    EXPECT_EQ(e->permissionMode, "auto");
    EXPECT_TRUE(e->fromAgent());
    EXPECT_EQ(e->notificationType, "idle_prompt");
    EXPECT_EQ(e->prompt, "fix it");
    EXPECT_EQ(e->lastAssistantMessage, "Done.");
    EXPECT_EQ(e->message, "msg");
    EXPECT_EQ(e->tool, "Bash");
    // The outer parentheses keep the preprocessor from splitting the braces at their comma into
    // extra macro arguments.
    EXPECT_EQ(e->toolInput, (Json{{"command", "ls"}}));
    // A response that is plain text counts as a success, even though this event is a
    // PostToolUseFailure; the event name plays no part.
    EXPECT_EQ(e->toolResponse, (ToolResponse{"out", true}));
    EXPECT_EQ(e->toolUseId, "t1");
    ASSERT_EQ(e->permissionSuggestions.size(), 1u);
    EXPECT_EQ(e->permissionSuggestions[0].kind, PermissionSuggestion::Kind::AddRules);
    EXPECT_EQ(e->error, "exit 1");
    // When an error member is an object, its message is used and its type is passed over.
    EXPECT_EQ(e->errorDetails, "details");
    // Without a message the type stands in, so {"type":"overloaded"} reads as "overloaded".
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
    // Numbers are not converted: the text "12" and the fraction 1.5 are both refused as a host
    // pid. The error key has its own wording because it may be a text or an object.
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
        // This replaces a member of the good line or adds one it lacks, such as velmor_host_pid.
        line[c.key] = c.value;
        auto e = HookEvent::parse(line);
        ASSERT_TRUE(e) << c.key;
        // Comparing the whole list proves that the fault is reported once and brings no others
        // with it.
        EXPECT_EQ(e->faults, std::vector<std::string>{"The key \"" + std::string(c.key) + "\" " + c.fault})
            << c.key;
        // The faulty member reads as absent; the rest of the line is kept.
        const std::string key = c.key;
        // A name of the wrong type gives Other, just like an unknown name; only the fault tells
        // the two apart.
        EXPECT_EQ(e->name, key == "hook_event_name" ? HookEvent::Name::Other : HookEvent::Name::PreToolUse);
        EXPECT_EQ(e->sessionId, key == "session_id" ? "" : "s");
        EXPECT_EQ(e->cwd, key == "cwd" ? "" : "/p");
        EXPECT_EQ(e->tool, key == "tool_name" ? "" : "Read");
        // This holds for the row with "ls" too, so code that looks up members of toolInput still
        // finds an object after a fault.
        EXPECT_TRUE(e->toolInput.is_object());
        EXPECT_EQ(e->termProgram, key == "term_program" ? "" : "kitty");
        // The good line has no pid, and the rows that add one add a bad one, so none may appear in
        // any row.
        EXPECT_FALSE(e->hostPid);
        EXPECT_FALSE(e->askUserQuestion);
    }
}

TEST(HookEventTest, MissingNameOrSessionIsAFaultAndTheSessionFallsBackToItsFolder) {
    // A null session_id counts as missing, not as a value of the wrong type.
    auto e = HookEvent::parse(Json{{"cwd", "/p/app"}, {"session_id", nullptr}});
    ASSERT_TRUE(e);
    EXPECT_EQ(e->faults, (std::vector<std::string>{R"(The key "hook_event_name" is missing.)",
                                                   R"(The key "session_id" is missing.)"}));
    EXPECT_EQ(e->name, HookEvent::Name::Other);
    // The fallback key is "unknown+" followed by the cwd, so lines without a session from the same
    // folder share one key.
    EXPECT_EQ(e->sessionKey(), "unknown+/p/app");
}

// The line with `key` set to `value`, read; the member's faults are the line's only ones.
HookEvent withMember(const char* key, const Json& value) {
    auto e =
        HookEvent::parse(Json{{"hook_event_name", "PermissionRequest"}, {"session_id", "s"}, {key, value}});
    // An ASSERT needs a function returning void, so a failure is recorded here and an empty event
    // lets the caller carry on.
    EXPECT_TRUE(e);
    return e ? std::move(*e) : HookEvent{};
}

TEST(HookEventTest, SuggestedRulesAreReadIntoTheirParts) {
    using Kind = PermissionSuggestion::Kind;
    using Rule = PermissionSuggestion::Rule;
    // Starts each expected value from defaults, so a part that should have been dropped must equal
    // an untouched field.
    const auto suggestion = [](Kind kind) {
        PermissionSuggestion s;
        s.kind = kind;
        return s;
    };
    PermissionSuggestion rules = suggestion(Kind::ReplaceRules);
    rules.destination = "userSettings";
    rules.behavior = "deny";
    // The second rule has no ruleContent. That is valid and reads as an absent part, without a
    // fault.
    rules.rules = {Rule{"Bash", "npm test:*"}, Rule{"Read", std::nullopt}};
    PermissionSuggestion mode = suggestion(Kind::SetMode);
    mode.destination = "session";
    mode.mode = "acceptEdits";
    PermissionSuggestion folders = suggestion(Kind::RemoveDirectories);
    folders.directories = {"/a", "/b"};
    PermissionSuggestion unknown = suggestion(Kind::Other);
    // The kept text is the object written anew with sorted keys, so the input order type, z, a
    // becomes a, type, z. The slash stays unescaped.
    unknown.asJson = R"({"a":1,"type":"mystery","z":"a/b"})";
    PermissionSuggestion untyped = suggestion(Kind::Other);
    // A type that is not text is also kept whole as Other, but unlike an unknown type it adds a
    // fault.
    untyped.asJson = R"({"destination":"session","type":7})";
    // A bad rules list is dropped as a whole while the destination beside it survives.
    PermissionSuggestion badRules = suggestion(Kind::AddRules);
    badRules.destination = "localSettings";
    // Here the list itself is sound, so the rule stays in it with both parts absent, and each part
    // gets its own fault.
    PermissionSuggestion badRule = suggestion(Kind::AddRules);
    badRule.rules = {Rule{std::nullopt, std::nullopt}};
    PermissionSuggestion badMode = suggestion(Kind::SetMode);
    // One number among the folders drops them all: from ["/a", 2] not even "/a" is kept.
    PermissionSuggestion badFolders = suggestion(Kind::AddDirectories);

    struct Case {
        const char* what;
        Json value;
        std::vector<PermissionSuggestion> want;
        std::vector<std::string> faults;
    };
    // Faults are compared in order. In the row with a bad mode and a bad destination, the
    // destination is reported first although the mode comes first in the input, so reordering
    // those reads would fail here.
    const Case cases[] = {
        {"every part",
         Json::array({{{"type", "replaceRules"},
                       {"behavior", "deny"},
                       {"destination", "userSettings"},
                       {"rules", Json::array({{{"toolName", "Bash"}, {"ruleContent", "npm test:*"}},
                                              {{"toolName", "Read"}}})}},
                      {{"type", "setMode"}, {"mode", "acceptEdits"}, {"destination", "session"}},
                      {{"type", "removeDirectories"}, {"directories", Json::array({"/a", "/b"})}}}),
         {rules, mode, folders},
         {}},
        {"a kind Velmor does not know keeps its text",
         Json::array({{{"type", "mystery"}, {"z", "a/b"}, {"a", 1}}}),
         {unknown},
         {}},
        {"a kind that is not text",
         Json::array({{{"type", 7}, {"destination", "session"}}}),
         {untyped},
         {R"(The "type" of a permission suggestion is not text.)"}},
        {"none", Json::array(), {}, {}},
        {"not a list", "addRules", {}, {R"(The key "permission_suggestions" is not a list of objects.)"}},
        {"a list of other things",
         Json::array({1, 2}),
         {},
         {R"(The key "permission_suggestions" is not a list of objects.)"}},
        {"rules that are not objects",
         Json::array(
             {{{"type", "addRules"}, {"destination", "localSettings"}, {"rules", Json::array({"Bash"})}}}),
         {badRules},
         {R"(The "rules" of a permission suggestion is not a list of objects.)"}},
        {"a rule's parts of the wrong type",
         Json::array(
             {{{"type", "addRules"}, {"rules", Json::array({{{"toolName", 1}, {"ruleContent", 5}}})}}}),
         {badRule},
         {R"(The "toolName" of a suggested rule is not text.)",
          R"(The "ruleContent" of a suggested rule is not text.)"}},
        {"a mode and a destination of the wrong type",
         Json::array({{{"type", "setMode"}, {"mode", 7}, {"destination", false}}}),
         {badMode},
         {R"(The "destination" of a permission suggestion is not text.)",
          R"(The "mode" of a permission suggestion is not text.)"}},
        {"folders that are not texts",
         Json::array({{{"type", "addDirectories"}, {"directories", Json::array({"/a", 2})}}}),
         {badFolders},
         {R"(The "directories" of a permission suggestion is not a list of texts.)"}},
    };
    for (const Case& c : cases) {
        const HookEvent e = withMember(HookWire::kPermissionSuggestions, c.value);
        EXPECT_EQ(e.permissionSuggestions, c.want) << c.what;
        EXPECT_EQ(e.faults, c.faults) << c.what;
    }
    // A line without the key gives the same empty list as the row with an empty one.
    EXPECT_TRUE(HookEvent::parse(Json{{"hook_event_name", "PermissionRequest"}, {"session_id", "s"}})
                    ->permissionSuggestions.empty());
}

TEST(HookEventTest, AToolResponseGivesItsTextAndWhetherItSucceeded) {
    struct Case {
        Json response;
        ToolResponse want;
    };
    // The text joins stdout, stderr and output in that order with line breaks and skips empty or
    // non-text parts: "" and "boom" give "boom", with no leading break. Success is lost through a
    // true interrupted, even beside exit code 0, or through a nonzero exit code. An interrupted of
    // "yes" is not a boolean and has no effect, and other shapes give empty text and success.
    const Case cases[] = {
        {"plain text", {"plain text", true}},
        {{{"stdout", "built"}, {"stderr", "warned"}, {"output", "more"}}, {"built\nwarned\nmore", true}},
        {{{"stdout", ""}, {"stderr", "boom"}, {"exit_code", 2}}, {"boom", false}},
        {{{"interrupted", true}, {"exit_code", 0}}, {"", false}},
        {{{"interrupted", "yes"}, {"exitCode", 0}}, {"", true}},
        // The first whole exit code decides; one of another type is passed over.
        {{{"exit_code", "1"}, {"code", 0}}, {"", true}},
        {{{"returncode", 2}, {"code", 0}}, {"", false}},
        {{{"exit_code", 1.5}}, {"", true}},
        {{{"stdout", 5}, {"output", Json::array({"x"})}}, {"", true}},
        {Json::object(), {"", true}},
        {5, {"", true}},
        {Json::array({"x"}), {"", true}},
    };
    for (const Case& c : cases) {
        const HookEvent e = withMember(HookWire::kToolResponse, c.response);
        EXPECT_EQ(e.toolResponse, c.want) << c.response.dump();
        // Odd response shapes are passed over silently, unlike members of the wrong type elsewhere
        // in the line.
        EXPECT_TRUE(e.faults.empty()) << c.response.dump();
    }
    // Null leaves the response absent, whereas an empty object gives a response with empty text
    // that succeeded.
    EXPECT_FALSE(withMember(HookWire::kToolResponse, nullptr).toolResponse);
}

TEST(HookEventTest, OnlyAJsonObjectIsALine) {
    for (const char* line : {"[1,2]", "\"Stop\"", "{\"a\":", "", "{} x"})
        EXPECT_FALSE(HookEvent::parseLine(line)) << line;
    // The brackets balance, so this is well-formed JSON and only its depth of 300 can be the
    // reason for refusal.
    const std::string deep = std::string(300, '[') + std::string(300, ']');
    EXPECT_FALSE(HookEvent::parseLine("{\"tool_input\":" + deep + "}"));
}

TEST(HookEventTest, TheRunnersOwnSessionsAreMarked) {
    // The mark comes from the term_program value; the earlier line with "kitty" there is not
    // marked.
    auto e = HookEvent::parse(Json{
        {"hook_event_name", "Stop"}, {"session_id", "s"}, {"term_program", HookWire::kRunnerTermProgram}});
    ASSERT_TRUE(e);
    EXPECT_TRUE(e->fromRunner());
}
}  // namespace
}  // namespace velmor
