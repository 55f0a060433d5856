/*
 * Feeds single JSON lines to ClaudeCodeEvents::parse and checks the ordered list of events that
 * each one gives. Most checks pass the list through shape, which flattens it to short strings so
 * that kinds, key texts and order are compared in one step. Fields that shape leaves out, such as
 * paths, hosts, usage and the final text, are then read from the events through agent. No test
 * carries anything from one line to the next, so each sample stands alone. Throughout, one unknown
 * event and an empty list are different results: the first keeps the text of a line that was not
 * understood, the second drops a line silently.
 */
#include <gtest/gtest.h>

#include "velmor_helper/claude/ClaudeCodeEvents.h"

using namespace velmor;
using Parsed = std::vector<ClaudeCodeParsedEvent>;

namespace {

// Gives the AgentEvent inside a parsed event, or a fixed unknown event when it holds something
// else, so callers can chain as<…>() without a null check. The result usually points into p, so p
// must outlive it; a temporary from parse lasts only to the end of the full expression.
const AgentEvent& agent(const ClaudeCodeParsedEvent& p) {
    // Static because the function returns a reference: a local fallback would be gone before the
    // caller read it.
    static const AgentEvent kNone = AgentEvent::unknown("<not an agent event>");
    const AgentEvent* e = p.as<AgentEvent>();
    return e ? *e : kNone;
}

// "text:hi", "fullText:…", "messageStart", "toolResult:id:1" …: enough to compare orders compactly.
std::vector<std::string> shape(const Parsed& events) {
    std::vector<std::string> out;
    for (const auto& p : events) {
        // FullText and MessageStart are cases of the parsed event itself, not of AgentEvent. They
        // are tested first because agent would turn both into the unknown fallback.
        if (auto f = p.as<ClaudeCodeParsedEvent::FullText>())
            out.push_back("fullText:" + f->text);
        else if (p.as<ClaudeCodeParsedEvent::MessageStart>())
            out.push_back("messageStart");
        else {
            const AgentEvent& e = agent(p);
            // The case name comes first and details are added for a few cases. A case without a
            // branch below keeps its bare name, as "toolCall", "usage" and "received" do in the
            // expected lists.
            std::string s(e.caseName());
            if (auto t = e.as<AgentEvent::Text>()) s += ":" + t->text;
            if (auto t = e.as<AgentEvent::Thinking>()) s += ":" + t->text;
            if (auto r = e.as<AgentEvent::ToolResult>()) s += ":" + r->id + ":" + (r->failed ? "1" : "0");
            if (auto r = e.as<AgentEvent::RefusedBeforeRun>()) s += ":" + r->id;
            // Only the name of the reason goes into the string, so failed("agent error") and
            // failed("error_during_execution") both read "ended:failed". Tests that care which one
            // it is compare the reason itself.
            if (auto r = e.as<AgentEvent::Ended>()) s += ":" + std::string(r->end.reason.caseName());
            out.push_back(s);
        }
    }
    return out;
}

// Calls parse without an address finder. A test that expects a "received" event has to call parse
// itself and pass one.
std::vector<std::string> shapeOf(std::string_view line) {
    return shape(ClaudeCodeEvents::parse(line));
}

// Returns the first tool call in the line and does not check for a second one. Where the number of
// calls matters, the test compares shapeOf for the same line as well.
ToolCall onlyCall(std::string_view line) {
    auto events = ClaudeCodeEvents::parse(line);
    for (const auto& p : events)
        if (auto c = agent(p).as<AgentEvent::Call>()) return c->call;
    // ADD_FAILURE records the failure and lets the function go on to return an empty ToolCall. An
    // ASSERT macro would not compile here, because it returns without a value.
    ADD_FAILURE() << "no tool call in " << line;
    return {};
}

}  // namespace

TEST(ClaudeCodeEvents, LinesItCannotPlaceBecomeOneUnknownOrNothing) {
    // A parser that recursed once per bracket without a bound could run out of stack on this line;
    // it must come back as one unknown event.
    std::string deep(100000, '[');
    // The byte 0xff occurs in no valid UTF-8 text, so the line is refused although its JSON
    // structure is complete.
    std::string notUtf8 = "{\"type\":\"x\xff\"}";
    // The expected lists separate the two outcomes. A system line with subtype init but no
    // session_id is unknown, while another subtype, or none, gives nothing. In the same way a user
    // line without a message is unknown, but one whose content is a plain string gives nothing.
    struct Case {
        std::string line;
        std::vector<std::string> shape;
    } cases[] = {
        {"", {"unknown"}},
        {"plain words", {"unknown"}},
        {"[1]", {"unknown"}},
        {R"({"type":3})", {"unknown"}},
        {R"({"type":"mystery"})", {"unknown"}},
        {deep, {"unknown"}},
        {notUtf8, {"unknown"}},
        {R"({"type":"system","subtype":"init"})", {"unknown"}},
        {R"({"type":"system","subtype":"hook_response","session_id":"s"})", {}},
        {R"({"type":"system"})", {}},
        {R"({"type":"stream_event"})", {"unknown"}},
        {R"({"type":"stream_event","event":{"type":"content_block_stop"}})", {}},
        {R"({"type":"assistant","message":{"content":"text"}})", {"unknown"}},
        {R"({"type":"assistant","message":{"content":[1]}})", {"unknown"}},
        {R"({"type":"user"})", {"unknown"}},
        {R"({"type":"user","message":{"content":"plain"}})", {}},
    };
    // Only the first 80 bytes go into a failure message, which keeps the line of 100000 brackets
    // out of the test output.
    for (const auto& c : cases) EXPECT_EQ(shapeOf(c.line), c.shape) << c.line.substr(0, 80);

    auto events = ClaudeCodeEvents::parse("plain words");
    EXPECT_EQ(agent(events[0]).as<AgentEvent::Unknown>()->text, "plain words");
    // The unknown event keeps at most 2000 bytes of the line: of 5000 letters, the first 2000
    // remain.
    std::string longLine(5000, 'q');
    EXPECT_EQ(agent(ClaudeCodeEvents::parse(longLine)[0]).as<AgentEvent::Unknown>()->text,
              std::string(2000, 'q'));
}

TEST(ClaudeCodeEvents, StartAndStreamedTextOfTheMainAgentOnly) {
    auto started =
        ClaudeCodeEvents::parse(R"({"type":"system","subtype":"init","session_id":"abc","model":"m1"})");
    // Stops the test here if the count is wrong, because started[0] is read next.
    ASSERT_EQ(started.size(), 1u);
    auto s = agent(started[0]).as<AgentEvent::Started>();
    ASSERT_TRUE(s);
    EXPECT_EQ(s->session, SessionID{"abc"});
    EXPECT_EQ(s->model, "m1");
    // A model that is not a string is treated as absent. The started event still arrives, since
    // only the model field is affected.
    EXPECT_FALSE(
        agent(ClaudeCodeEvents::parse(R"({"type":"system","subtype":"init","session_id":"a","model":1})")[0])
            .as<AgentEvent::Started>()
            ->model);

    // A printf pattern with two gaps. The first takes an extra top-level field with its trailing
    // comma, or nothing; the second takes the whole delta value.
    const char* delta = R"({"type":"stream_event",%s"event":{"type":"content_block_delta","delta":%s}})";
    auto line = [&](const char* parent, const char* d) {
        char buf[512];
        // snprintf cuts what does not fit in the buffer. A sample longer than 511 bytes would
        // reach the parser as broken JSON, so buf must grow with the samples.
        std::snprintf(buf, sizeof buf, delta, parent, d);
        return std::string(buf);
    };
    EXPECT_EQ(shapeOf(line("", R"({"type":"text_delta","text":"hi"})")),
              (std::vector<std::string>{"text:hi"}));
    // A parent of null counts as no parent, so the text belongs to the main agent. An empty text
    // delta still gives an event.
    EXPECT_EQ(shapeOf(line(R"("parent_tool_use_id":null,)", R"({"type":"text_delta","text":""})")),
              (std::vector<std::string>{"text:"}));
    // A parent id marks the text as a sub-agent's, and it is dropped without an unknown event.
    EXPECT_EQ(shapeOf(line(R"("parent_tool_use_id":"t1",)", R"({"type":"text_delta","text":"sub"})")),
              (std::vector<std::string>{}));
    // A parent that is not null counts as a parent even when it is no string, so 7 drops the text
    // just as "t1" does.
    EXPECT_EQ(shapeOf(line(R"("parent_tool_use_id":7,)", R"({"type":"text_delta","text":"sub"})")),
              (std::vector<std::string>{}));
    EXPECT_EQ(shapeOf(line("", R"({"type":"thinking_delta","thinking":"hm"})")),
              (std::vector<std::string>{"thinking:hm"}));
    // Empty thinking gives no event, unlike the empty text delta above.
    EXPECT_EQ(shapeOf(line("", R"({"type":"thinking_delta","thinking":""})")), (std::vector<std::string>{}));
    EXPECT_EQ(shapeOf(line("", R"({"type":"text_delta"})")), (std::vector<std::string>{}));
    // A delta that is no object, or a text_delta without its text, is dropped. The unknown event
    // is kept for a stream_event line that has no event at all.
    EXPECT_EQ(shapeOf(line("", R"("text")")), (std::vector<std::string>{}));
    EXPECT_EQ(shapeOf(R"({"type":"stream_event","event":{"type":"message_start"}})"),
              (std::vector<std::string>{"messageStart"}));
}

TEST(ClaudeCodeEvents, AssistantMessagesGiveTextBlocksAndToolCalls) {
    // Four content blocks, of which two count: the text and the tool call with id tu1. The second
    // tool_use has no id and gives nothing, and neither does the image.
    const char* message =
        R"({"type":"assistant",%s"message":{"content":[{"type":"text","text":"Let me look."},)"
        R"({"type":"tool_use","id":"tu1","name":"Bash","input":{"command":"ls -la","dangerouslyDisableSandbox":true}},)"
        R"({"type":"tool_use","name":"Bash"},{"type":"image"}]}})";
    char buf[1024];
    std::snprintf(buf, sizeof buf, message, "");
    EXPECT_EQ(shapeOf(buf), (std::vector<std::string>{"fullText:Let me look.", "toolCall"}));
    ToolCall call = onlyCall(buf);
    EXPECT_EQ(call.id, "tu1");
    EXPECT_EQ(call.kind, ToolKind::command());
    EXPECT_EQ(call.target.command, "ls -la");
    // The flag comes from dangerouslyDisableSandbox in the tool's input, so the event itself tells
    // that the command asks to run outside the sandbox.
    EXPECT_TRUE(call.target.leavesSandbox);
    EXPECT_EQ(call.agentName, "Bash");
    EXPECT_EQ(call.summary, "Bash");
    EXPECT_FALSE(call.parentID);

    // The same message under a parent: the sub-agent's text is dropped but its tool call is kept,
    // with the parent's id in parentID.
    std::snprintf(buf, sizeof buf, message, R"("parent_tool_use_id":"agent1",)");
    EXPECT_EQ(shapeOf(buf), (std::vector<std::string>{"toolCall"}));
    EXPECT_EQ(onlyCall(buf).parentID, "agent1");

    ToolCall read =
        onlyCall(R"({"type":"assistant","message":{"content":[{"type":"tool_use","id":"r","name":"Read",)"
                 R"("input":{"path":"/b","file_path":"/a","notebook_path":3}}]}})");
    // Paths follow the parser's own key order, not the order in the line: file_path comes before
    // path although it is written second. The notebook_path of 3 is no string and is skipped.
    EXPECT_EQ(read.target.paths, (std::vector<std::string>{"/a", "/b"}));
    EXPECT_EQ(read.kind, ToolKind::readFile());

    // The address is pasted into the JSON unescaped, so it must hold no quote or backslash.
    auto hostsOf = [](const char* url) {
        std::string line =
            std::string(R"({"type":"assistant","message":{"content":[{"type":"tool_use","id":"w",)") +
            R"("name":"WebFetch","input":{"url":")" + url + R"("}}]}})";
        return onlyCall(line).target.hosts;
    };
    // Only the host remains: the user name, port 8080, path and query are cut off, and the capital
    // letter is kept.
    EXPECT_EQ(hostsOf("https://user@Example.org:8080/a?b"), (std::vector<std::string>{"Example.org"}));
    EXPECT_EQ(hostsOf("not a web address"), (std::vector<std::string>{}));
    // An address with a scheme but an empty host gives no entry at all, not an empty string in the
    // list.
    EXPECT_EQ(hostsOf("https:///path"), (std::vector<std::string>{}));

    // What follows the prefix mcp__velmor-door__ becomes the door's name. The block has no input
    // and still gives a call, so it is the id that a tool_use cannot do without.
    ToolCall door = onlyCall(
        R"({"type":"assistant","message":{"content":[{"type":"tool_use","id":"d","name":"mcp__velmor-door__notes"}]}})");
    EXPECT_EQ(door.kind, ToolKind::door("notes"));
}

TEST(ClaudeCodeEvents, ToolResultsMarkRefusalsAndFoundAddresses) {
    // A failed result whose content opens with <tool_use_error> gives two events in a fixed order:
    // first the refusal, then the ordinary result with failed set.
    auto refused = ClaudeCodeEvents::parse(
        R"({"type":"user","message":{"content":[{"type":"tool_result","tool_use_id":"t","is_error":true,)"
        R"("content":"<tool_use_error>no</tool_use_error>"}]}})");
    EXPECT_EQ(shape(refused), (std::vector<std::string>{"refusedBeforeRun:t", "toolResult:t:1"}));
    // The same opening text without is_error is plain output that happens to look like a refusal.
    // It gives one result, not failed.
    EXPECT_EQ(
        shapeOf(
            R"({"type":"user","message":{"content":[{"type":"tool_result","tool_use_id":"t","is_error":false,)"
            R"("content":"<tool_use_error>no"}]}})"),
        (std::vector<std::string>{"toolResult:t:0"}));
    // Only a real boolean true counts as failed, so the string "yes" gives 0. With no failure
    // there is no refusal either, whatever the content says. The text block and the tool_result
    // without an id add nothing.
    EXPECT_EQ(
        shapeOf(
            R"({"type":"user","message":{"content":[{"type":"tool_result","tool_use_id":"t","is_error":"yes",)"
            R"("content":"PreToolUse: denied"},{"type":"text","text":"x"},{"type":"tool_result"}]}})"),
        (std::vector<std::string>{"toolResult:t:0"}));

    std::string seen;
    // Stands in for the address search. It records the text it was given and returns one fixed
    // address, so the test sees both what parse passes in and what it does with the answer.
    auto finder = [&](std::string_view text) {
        seen = std::string(text);
        return std::vector<std::string>{"https://a.example/"};
    };
    auto found = ClaudeCodeEvents::parse(
        R"({"type":"user","parent_tool_use_id":"sub","message":{"content":[{"type":"tool_result","tool_use_id":"t2",)"
        R"("content":[{"type":"text","text":"one"},{"type":"image","source":{}},{"type":"text","text":"two"}]}]}})",
        finder);
    // The text parts are joined with a line feed and the image between them leaves no gap. The
    // parent "sub" does not suppress a tool result as it does streamed text.
    EXPECT_EQ(seen, "one\ntwo");
    // The result comes before the addresses found in it. The assertion also guards the read of
    // found[1] below.
    ASSERT_EQ(shape(found), (std::vector<std::string>{"toolResult:t2:0", "received"}));
    EXPECT_EQ(agent(found[1]).as<AgentEvent::Received>()->addresses,
              (std::vector<std::string>{"https://a.example/"}));
}

TEST(ClaudeCodeEvents, ResultLineEndsTheTurnWithUsageFirst) {
    // Holds both the shape and the reason, because the shape shows only the reason's name. The
    // budget subtype becomes a brake; another error subtype becomes failed and carries the subtype
    // as its text; an error without a subtype carries "agent error".
    struct Case {
        const char* line;
        std::vector<std::string> shape;
        TurnEnd::Reason reason;
    } cases[] = {
        {R"({"type":"result","subtype":"error_max_budget_usd","is_error":true})",
         {"ended:brake"},
         TurnEnd::Reason::brake()},
        {R"({"type":"result","subtype":"error_during_execution","is_error":true})",
         {"ended:failed"},
         TurnEnd::Reason::failed("error_during_execution")},
        {R"({"type":"result","is_error":true})", {"ended:failed"}, TurnEnd::Reason::failed("agent error")},
        {R"({"type":"result","subtype":"success","is_error":false,"usage":{"input_tokens":5}})",
         {"usage", "ended:done"},
         TurnEnd::Reason::done()},
        {R"({"type":"result","total_cost_usd":1,"usage":"x","parent_tool_use_id":"s"})",
         {"usage", "ended:done"},
         TurnEnd::Reason::done()},
    };
    for (const auto& c : cases) {
        auto events = ClaudeCodeEvents::parse(c.line);
        EXPECT_EQ(shape(events), c.shape) << c.line;
        // The ended event is the last one whether or not a usage report comes before it, so back()
        // finds it in every case.
        EXPECT_EQ(agent(events.back()).as<AgentEvent::Ended>()->end.reason, c.reason) << c.line;
    }
    auto full = ClaudeCodeEvents::parse(
        R"({"type":"result","subtype":"success","session_id":"s1","result":"All done.","total_cost_usd":0.25,)"
        R"("usage":{"input_tokens":10,"output_tokens":2.5}})");
    auto usage = agent(full[0]).as<AgentEvent::UsageReport>()->usage;
    // The count of 10 is kept, but 2.5 is not a whole number and reads as absent rather than
    // rounded. The cost and the other count are unaffected.
    EXPECT_EQ(usage, (Usage{Usage::Scope::sessionSoFar, 0.25, 10, std::nullopt, false}));
    auto end = agent(full[1]).as<AgentEvent::Ended>()->end;
    EXPECT_EQ(end, (TurnEnd{SessionID{"s1"}, TurnEnd::Reason::done(), "All done."}));
    // Despite the variable's name this line has tokens and no cost. One readable count is enough
    // for a report, and the cost then stays empty instead of becoming 0.
    auto costOnly = ClaudeCodeEvents::parse(R"({"type":"result","usage":{"input_tokens":3}})");
    EXPECT_EQ(agent(costOnly[0]).as<AgentEvent::UsageReport>()->usage.inputTokens, 3);
    EXPECT_FALSE(agent(costOnly[0]).as<AgentEvent::UsageReport>()->usage.costUSD);
}

// Keys and values read as a parsed object reads them: the last of equal keys counts, and an empty
// usage object reports nothing.
TEST(ClaudeCodeEvents, RepeatedKeysAndEmptyObjectsReadAsParsedObjects) {
    // In the first case the second type wins, so the line is read as an init line and not as a
    // stream event. In the third, the later null overrides the parent "p" and the event counts as
    // the main agent's. A cost given as the string "1" is no number, so no usage is reported for
    // it.
    const struct {
        const char* line;
        std::vector<std::string> shape;
    } cases[] = {
        {R"({"type":"stream_event","type":"system","subtype":"init","session_id":"s"})", {"started"}},
        {R"({"type":"stream_event","event":{"type":"content_block_delta",)"
         R"("delta":{"type":"text_delta","text":"a","text":"b"}}})",
         {"text:b"}},
        {R"({"type":"stream_event","parent_tool_use_id":"p","parent_tool_use_id":null,)"
         R"("event":{"type":"message_start"}})",
         {"messageStart"}},
        {R"({"type":"result","usage":{}})", {"ended:done"}},
        {R"({"type":"result","total_cost_usd":"1","usage":{}})", {"ended:done"}},
        {R"({"type":"result","total_cost_usd":18446744073709551615})", {"usage", "ended:done"}},
    };
    for (const auto& c : cases) EXPECT_EQ(shapeOf(c.line), c.shape) << c.line;
    const auto big = ClaudeCodeEvents::parse(
        R"({"type":"result","usage":{"input_tokens":18446744073709551615,"output_tokens":-3}})");
    const auto usage = agent(big[0]).as<AgentEvent::UsageReport>()->usage;
    // The value is 2^64 - 1, one that fits only an unsigned 64-bit number. Read as signed, the
    // same bits are -1. Negative counts pass through as they are.
    EXPECT_EQ(usage.inputTokens, -1);
    EXPECT_EQ(usage.outputTokens, -3);
}

// Where a bulk parser could read a line differently from a tree parser: it still refuses what is
// not JSON, keeps the nesting bound and reads numbers as a tree parser does.
TEST(ClaudeCodeEvents, LinesReadExactlyAsATreeParserReadsThem) {
    // Builds a line nested exactly depth levels: the object is one level and the arrays make depth
    // - 1, so nested(512) has 511 opening brackets. depth must be at least 2, since with 1 the key
    // x would have no value and the line would not be JSON.
    const auto nested = [](int depth) {
        return R"({"type":"result","x":)" + std::string(std::size_t(depth - 1), '[') +
               std::string(std::size_t(depth - 1), ']') + "}";
    };
    // Each expected list is either unknown, for a line refused as a whole, or the events of a
    // result line that was read. A broken part the parser does not need still refuses the line, as
    // the bad byte inside a key shows.
    const struct {
        std::string line;
        std::vector<std::string> shape;
    } cases[] = {
        // Invalid UTF-8 anywhere: a stray byte, an overlong form, a cut sequence, a bad escape.
        {"{\"type\":\"result\",\"result\":\"\xc3\"}", {"unknown"}},
        {"{\"type\":\"result\",\"r\xe9sult\":\"x\"}", {"unknown"}},
        {"{\"type\":\"result\",\"result\":\"\xc0\xaf\"}", {"unknown"}},
        {"{\"type\":\"result\",\"result\":\"\xed\xa0\x80\"}", {"unknown"}},
        {R"({"type":"result","result":"\ud800"})", {"unknown"}},
        {R"({"type":"result","result":"\x41"})", {"unknown"}},
        {"{\"type\":\"result\",\"result\":\"a\tb\"}", {"unknown"}},
        {std::string("{\"type\":\"result\",\"result\":\"a\0b\"}", 30), {"unknown"}},
        {"{\"type\":\"result\",\"result\":\"\xe2\x82\xac \\u00e9\"}", {"ended:done"}},
        // The nesting bound counts the line's own object: 512 levels are read, 513 are not.
        {nested(512), {"ended:done"}},
        {nested(513), {"unknown"}},
        // Numbers past their range: a whole number past 64 bits is a double, past a double refused.
        {R"({"type":"result","total_cost_usd":99999999999999999999})", {"usage", "ended:done"}},
        {R"({"type":"result","total_cost_usd":1e400})", {"unknown"}},
        {R"({"type":"result","total_cost_usd":-0})", {"usage", "ended:done"}},
        {R"({"type":"result","total_cost_usd":01})", {"unknown"}},
        {R"({"type":"result","total_cost_usd":1.})", {"unknown"}},
        // Cut short, or followed by more text.
        {R"({"type":"result")", {"unknown"}},
        {R"({"type":"result",)", {"unknown"}},
        {R"({"type":"result","usage":{"input_tokens":3})", {"unknown"}},
        {R"({"type":"result","result":"cut)", {"unknown"}},
        {R"({"type":"result"} x)", {"unknown"}},
        {R"({"type":"result"}{})", {"unknown"}},
        {"  {\"type\":\"result\"}  \t", {"ended:done"}},
        {"   ", {"unknown"}},
        {"null", {"unknown"}},
        {R"("text")", {"unknown"}},
    };
    for (const auto& c : cases) EXPECT_EQ(shapeOf(c.line), c.shape) << c.line.substr(0, 80);

    const auto big = ClaudeCodeEvents::parse(R"({"type":"result","total_cost_usd":99999999999999999999})");
    // The number needs more than 64 bits and is read as the nearest double, which is exactly 1e20.
    EXPECT_EQ(agent(big[0]).as<AgentEvent::UsageReport>()->usage.costUSD, 1e20);
    const auto escaped = ClaudeCodeEvents::parse(R"({"type":"result","result":"\u20ac\ud83d\ude00\n\"\\"})");
    EXPECT_EQ(agent(escaped[0]).as<AgentEvent::Ended>()->end.finalText, "\xe2\x82\xac\xf0\x9f\x98\x80\n\"\\");
    // A line that is refused keeps its text in the unknown event.
    const std::string cut = R"({"type":"result","result":"cut)";
    // The whole line comes back because it is far shorter than the 2000 bytes an unknown event
    // keeps.
    EXPECT_EQ(agent(ClaudeCodeEvents::parse(cut)[0]).as<AgentEvent::Unknown>()->text, cut);
}
