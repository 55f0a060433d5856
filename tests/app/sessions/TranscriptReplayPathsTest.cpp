// The tail reader replays records straight into the board's turn events. Here every tail is also
// read the slow way, a JSON tree turned into one hook payload per record and fed to
// VelmorBoard::apply as live hooks are, and the two reads must agree member for member.
#include <gtest/gtest.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <string>
#include <unordered_map>
#include <vector>

#include "Velmor/board/VelmorBoard.h"
#include "Velmor/sessions/TranscriptTail.h"
#include "Velmor/sessions/VelmorTranscript.h"
#include "shared/json/WireJson.h"

namespace velmor {
namespace {

using Json = nlohmann::json;
using Read = VelmorTranscript::Read;

// What the board makes of the hook line for `name` carrying `line`'s members.
void applyLine(const char* name, Json line, BoardSession& session, BoardTime t) {
    // line is a copy, so the event name added here does not get into the payload that throughHooks
    // keeps for the result of a tool call.
    line["hook_event_name"] = name;
    Result<HookEvent> event = HookEvent::parse(line);
    // ASSERT_TRUE leaves only this function: the failure is recorded, the event is skipped and the
    // caller goes on with the next record.
    ASSERT_TRUE(event) << line.dump();
    VelmorBoard::apply(*event, session, t);
}

// Gives null both for a missing member and for one that is not a string. The pointer reaches into
// the record, so it is valid only while that record lives unchanged.
const std::string* str(const Json& record, const char* key) {
    const auto it = record.find(key);
    return it == record.end() || !it->is_string() ? nullptr : &it->get_ref<const std::string&>();
}

std::optional<std::string> text(const Json& record, const char* key) {
    const std::string* s = str(record, key);
    return s ? std::optional<std::string>(*s) : std::nullopt;
}

// Only a JSON true counts. The string "yes" for human or "true" for error reads as false, the same
// as no member at all.
bool isTrue(const Json& record, const char* key) {
    const auto it = record.find(key);
    return it != record.end() && it->is_boolean() && it->get<bool>();
}

// The records as hook payloads through the board's hook handling.
Read throughHooks(const Json& records, const BoardSession& session) {
    // Before any record: the epoch, as year 1 does not fit in nanosecond ticks.
    const BoardTime distantPast = BoardTime{};
    // Only the id and the folder are taken over; everything else has to come from the records, so
    // state already in the given session cannot leak into the read.
    BoardSession blank = BoardSession::make(session.id, session.cwd, std::chrono::system_clock::now());
    // Carries over from record to record: one without a readable "at" gets the time of the last
    // record that had one. In variedTurns() the call a2 has no time and so runs at 10:00:05, the
    // time of the result before it.
    BoardTime clock = distantPast;
    std::string pending;
    std::optional<std::string> title;
    std::optional<std::string> lastPromptText;
    std::unordered_map<std::string, Json> tools;
    // Index of the last prompt record. It stays 0 when there is none, and then no record counts as
    // superseded.
    std::size_t lastPrompt = 0;
    // Walks backwards; the test on i-- stops the unsigned index before it can wrap, also for an
    // empty list.
    for (std::size_t i = records.size(); i-- > 0;) {
        const std::string* kind = records[i].is_object() ? str(records[i], "t") : nullptr;
        if (kind && *kind == "prompt") {
            lastPrompt = i;
            break;
        }
    }
    std::size_t index = 0;
    for (const Json& record : records) {
        // The index goes up before any record is skipped, so it stays in step with the positions
        // the backward search used.
        const bool superseded = index++ < lastPrompt;
        if (!record.is_object()) continue;
        if (const std::string* at = str(record, "at")) {
            if (const auto t = VelmorTranscript::readTime(*at)) clock = *t;
        }
        const std::string* kind = str(record, "t");
        if (!kind) continue;
        if (*kind == "title") {
            // A title that is not a string clears the earlier one: variedTurns() starts with "Fix
            // the build" and ends with the text 7, which leaves no title.
            title = text(record, "text");
        } else if (*kind == "last-prompt") {
            lastPromptText = text(record, "text");
        } else if (*kind == "prompt") {
            // A prompt not marked human still begins a turn, but with empty text, so its words are
            // not taken for the person's.
            const std::string* prompt = isTrue(record, "human") ? str(record, "text") : nullptr;
            applyLine("UserPromptSubmit", Json{{"prompt", prompt ? *prompt : std::string()}}, blank, clock);
            // Without this, a turn that ends without any text of its own would finish with the
            // reply of the turn before.
            pending.clear();
        } else if (*kind == "tool") {
            const std::string* id = str(record, "id");
            const std::string* name = str(record, "name");
            // A call without an id or a name never enters tools, so its result finds nothing below
            // and is skipped as well. That is how c2, whose name is empty, drops out together with
            // its result.
            if (!id || !name || name->empty()) continue;
            const auto in = record.find("input");
            Json payload = {{"tool_name", *name},
                            {"tool_input", in != record.end() && in->is_object() ? *in : Json::object()},
                            {"tool_use_id", *id}};
            applyLine("PreToolUse", payload, blank, clock);
            // Kept because a result record carries only the id, while the hook payload for it
            // needs the name and the input again. Entries are not removed at a prompt, so a result
            // can still reach a call of an earlier turn.
            tools[*id] = std::move(payload);
        } else if (*kind == "result") {
            const std::string* id = str(record, "id");
            if (!id) continue;
            const auto tool = tools.find(*id);
            if (tool == tools.end()) continue;
            const std::string* out = str(record, "out");
            // A reference into tools, so changes stay for a second result with the same id. Both
            // branches therefore set tool_response as well as error, and nothing is left over from
            // an earlier failure or success.
            Json& payload = tool->second;
            if (isTrue(record, "error")) {
                payload["tool_response"] = Json::object();
                payload["error"] = out ? *out : std::string();
                applyLine("PostToolUseFailure", payload, blank, clock);
            } else {
                payload["tool_response"] = {{"stdout", out ? *out : std::string()},
                                            {"interrupted", isTrue(record, "interrupted")}};
                payload["error"] = "";
                applyLine("PostToolUse", payload, blank, clock);
            }
        } else if (*kind == "text") {
            // A later piece replaces the earlier one instead of being added to it, so the turn
            // ends with its last text. A piece that is not a string changes nothing.
            if (const std::string* piece = str(record, "text")) pending = *piece;
        } else if (*kind == "end") {
            // Turns before the last prompt end with an empty message; only an end after that
            // prompt passes on the text that was read.
            applyLine("Stop", Json{{"last_assistant_message", superseded ? std::string() : pending}}, blank,
                      clock);
        }
    }
    // Done after the loop, so the remembered prompt comes last wherever its record stood, even
    // when further prompts follow it.
    if (lastPromptText) blank.activity.remember(*lastPromptText);
    Read read;
    read.activity = blank.activity;
    read.lastRun = blank.lastRun;
    read.lastChange = blank.lastChange;
    read.changedFiles = blank.changedFiles;
    // A time still at the epoch means that no readable time had come before that work, so it is
    // reported as none instead of as 1970.
    if (blank.lastWork && *blank.lastWork != distantPast) read.lastWork = blank.lastWork;
    read.title = title;
    read.turnEnded = blank.status == SessionStatus::Finished;
    read.finalLine = blank.finalLine;
    return read;
}

// The tail object read as a tree: the session, the folder and the records, none unless all are
// objects.
struct TreeTail {
    std::string session;
    std::optional<std::string> config;
    // Starts as an empty array, so a tail without a usable list still replays as one with no
    // records.
    Json lines = Json::array();
};

std::optional<TreeTail> readTree(const std::string& json) {
    auto parsed = wire::parseObject(json);
    // Text that does not parse to an object, or a session that is missing, empty or not a string,
    // refuses the whole tail. A bad config or list only leaves that member at its default.
    if (!parsed) return std::nullopt;
    const Json& object = parsed.value();
    const auto session = object.find("session");
    if (session == object.end() || !session->is_string() || session->get<std::string>().empty()) {
        return std::nullopt;
    }
    TreeTail tail;
    tail.session = session->get<std::string>();
    if (const auto config = object.find("config"); config != object.end() && config->is_string()) {
        const std::string c = config->get<std::string>();
        // rfind from position 0 tests the prefix only: "/a" is kept, while "b" leaves the config
        // unset.
        if (c.rfind("/", 0) == 0) tail.config = c;
    }
    const auto lines = object.find("lines");
    // All or nothing: a single entry that is not an object drops the good ones beside it too.
    if (lines != object.end() && lines->is_array() &&
        std::all_of(lines->begin(), lines->end(), [](const Json& r) { return r.is_object(); })) {
        tail.lines = *lines;
    }
    return tail;
}

// Readable on failure: the members of a read as JSON.
std::string describe(const Read& r) {
    // Optional members are added only when they are set, so an absent value and an empty one look
    // different in a failure message.
    Json j = {
        {"activity", r.activity.toJson()}, {"changedFiles", r.changedFiles}, {"turnEnded", r.turnEnded}};
    if (r.lastRun) {
        j["lastRun"] = {{"command", r.lastRun->command}, {"output", r.lastRun->output}};
        if (r.lastRun->ok) j["lastRun"]["ok"] = *r.lastRun->ok;
        if (r.lastRun->toolUseId) j["lastRun"]["toolUseId"] = *r.lastRun->toolUseId;
        if (r.lastRun->about) j["lastRun"]["about"] = *r.lastRun->about;
    }
    if (r.lastChange) {
        Json lines = Json::array();
        for (const auto& l : r.lastChange->lines) lines.push_back({int(l.kind), l.text});
        j["lastChange"] = {{"file", r.lastChange->file},
                           {"lines", lines},
                           {"added", r.lastChange->added},
                           {"removed", r.lastChange->removed}};
    }
    if (r.lastWork) j["lastWork"] = r.lastWork->time_since_epoch().count();
    if (r.title) j["title"] = *r.title;
    if (r.finalLine) j["finalLine"] = *r.finalLine;
    return j.dump(1);
}

// Joins the raw text without parsing it. Going through a JSON tree would merge members given
// twice, and the readers would no longer see those records as written.
std::string joined(const std::vector<std::string>& records) {
    std::string out = "[";
    for (std::size_t i = 0; i < records.size(); ++i) out += (i ? "," : "") + records[i];
    return out + "]";
}

// Turns of every kind the reader knows, odd members and types among them.
std::vector<std::string> variedTurns() {
    // The backslashes are doubled, so the string holds JSON escapes and not real tabs and line
    // breaks. The 3000 lines come to about 158,000 characters for a single result.
    const std::string longOut = [] {
        std::string s;
        for (int i = 0; i < 3000; ++i)
            s += "line " + std::to_string(i) + "\\t" + std::string(40, 'x') + "\\n";
        return s;
    }();
    // Two complete turns, then a third with odd members. The order matters, since results refer to
    // earlier ids. The first end, 10:00:09+01:00, is 09:00:09 UTC and so lies before the result at
    // 10:00:05Z. Where a member is given twice the last one decides: c3 ends with the kind 5 and
    // is dropped, c4 ends as a tool, and the call that begins as c5 is stored as c6, where its
    // result finds it.
    return {
        R"({"t":"title","text":"Fix the build"})",
        R"({"t":"prompt","human":true,"text":"Fix the build please","at":"2026-03-01T10:00:00Z"})",
        R"({"t":"tool","id":"a1","name":"Bash","input":{"command":"make\n  -j4","description":"Build it"},"at":"2026-03-01T10:00:01.250Z"})",
        R"({"t":"result","id":"a1","out":")" + longOut + R"(","at":"2026-03-01T10:00:05Z"})",
        R"({"t":"tool","id":"a2","name":"Edit","input":{"file_path":"/w/proj/main.cpp","old_string":"int x;\nint y;","new_string":"int x = 0;\nint y;\nint z;"}})",
        R"({"t":"result","id":"a2","out":"ok"})",
        R"({"t":"tool","id":"a3","name":"Write","input":{"file_path":"relative/not/kept.txt","content":"a\nb\n"}})",
        R"({"t":"result","id":"a3","out":"ok"})",
        R"({"t":"tool","id":"a4","name":"AskUserQuestion","input":{"questions":[{"q":"Which?"}]}})",
        R"({"t":"result","id":"a4","out":"The first"})",
        R"({"t":"tool","id":"a5","name":"Bash","input":{"command":"false"}})",
        R"({"t":"result","id":"a5","out":"boom\nfailed","error":true})",
        R"({"t":"text","text":"**Done.** The build passes now.\n\nMore words."})",
        R"({"t":"end","at":"2026-03-01T10:00:09+01:00"})",
        R"({"t":"prompt","human":true,"text":"<system-reminder>not the person</system-reminder>","at":"2026-03-01T10:05:00Z"})",
        R"({"t":"tool","id":"b1","name":"MultiEdit","input":{"file_path":"/w/proj/a.h","edits":[{"old_string":"a","new_string":"b\nc"},{"old_string":"d","new_string":""}]}})",
        R"({"t":"result","id":"b1","out":"ok"})",
        R"({"t":"tool","id":"b2","name":"NotebookEdit","input":{"notebook_path":"/w/proj/n.ipynb","new_source":"print(1)\nx = 2"}})",
        R"({"t":"result","id":"b2"})",
        R"({"t":"tool","id":"b3","name":"mcp__files__read_file","input":{"path":"/w/proj/README.md"}})",
        R"({"t":"tool","id":"b4","name":"Grep","input":{"pattern":"TODO\tnow","nested":{"deep":[1,2,{"x":null}]}}})",
        R"({"t":"result","id":"b4","out":"a.cpp:1: TODO","interrupted":true})",
        R"({"t":"tool","id":"b5","name":"Bash","input":{"command":"sleep 100"}})",
        R"({"t":"result","id":"b5","out":"^C","interrupted":true})",
        R"({"t":"text","text":"Stopped."})",
        R"({"t":"end"})",
        // Odd members: types that count as absent, members given twice, unknown kinds and ids.
        R"({"t":"prompt","human":"yes","text":"not human by type","at":"2026-03-01T09:00:00.5Z"})",
        R"({"t":"tool","id":"c1","name":"Bash","input":["not","an","object"]})",
        R"({"t":"result","id":"c1","out":5,"error":"true"})",
        R"({"t":"tool","id":"c2","name":"","input":{"command":"ls"}})",
        R"({"t":"result","id":"c2","out":"never started"})",
        R"({"t":"result","id":"nobody","out":"no such call"})",
        R"({"t":"tool","t":5,"id":"c3","name":"Bash","input":{"command":"echo dropped"}})",
        R"({"t":5,"t":"tool","id":"c4","name":"Read","input":{"file_path":"/w/proj/x"},"input":{"file_path":"/w/proj/y"}})",
        R"({"t":"result","id":"c4","out":"read","out":{"not":"text"}})",
        R"({"t":"tool","id":"c5","name":"Bash","input":{"command":"echo one"},"id":"c6"})",
        R"({"t":"result","id":"c6","out":"one","error":false,"interrupted":null})",
        R"({"t":"weird","text":"unknown kind","at":"2026-03-01T11:00:00Z"})",
        R"({"text":"no kind at all","at":"not a time"})",
        R"({"t":"last-prompt","text":"What the person last asked"})",
        R"({"t":"text","text":"Ünïcödé reply ✓ with emoji 👍🏽 and a very long first line )" +
            std::string(300, 'y') + R"("})",
        R"({"t":"end","at":"2026-03-01T12:00:00.999-03:00"})",
        R"({"t":"title","text":7})",
    };
}

struct Case {
    const char* name;
    std::vector<std::string> records;
};

std::vector<Case> cases() {
    const std::vector<std::string> varied = variedTurns();
    // Appends to a copy of the varied turns. When the added records hold a prompt, it becomes the
    // last one, and every end before it counts as superseded.
    auto with = [&](std::vector<std::string> more) {
        std::vector<std::string> all = varied;
        all.insert(all.end(), more.begin(), more.end());
        return all;
    };
    std::vector<std::string> manyTurns;
    // 30 turns of five records each. The times repeat, so the clock steps back 1.5 seconds at
    // every new prompt, and only the last reply, "Printed m29.", belongs to a turn that is not
    // superseded.
    for (int i = 0; i < 30; ++i) {
        const std::string id = "m" + std::to_string(i);
        manyTurns.push_back(R"({"t":"prompt","human":true,"text":"Step )" + std::to_string(i) +
                            R"(","at":"2026-03-01T10:00:00Z"})");
        manyTurns.push_back(R"({"t":"tool","id":")" + id + R"(","name":"Bash","input":{"command":"echo )" +
                            id + R"("}})");
        manyTurns.push_back(R"({"t":"result","id":")" + id + R"(","out":"line one\nline two"})");
        manyTurns.push_back(R"({"t":"text","text":"Printed )" + id + R"(."})");
        manyTurns.push_back(R"({"t":"end","at":"2026-03-01T10:00:01.5Z"})");
    }
    // Some cases rest on one rule of the replay each. Late results for a2 and a5 need calls to
    // outlive their turn. With no prompt at all, "Early" still reaches the end of its turn. Times
    // that go back show that the clock follows the records and does not keep the latest time seen.
    return {
        {"every kind, ending in odd records", varied},
        {"a person's prompt last", with({R"({"t":"prompt","human":true,"text":"  And now the tests  "})"})},
        {"a background prompt last keeps the earlier prompt",
         with({R"({"t":"prompt","human":true,"text":"<task-notification>done</task-notification>"})"})},
        {"a prompt not the person's last", with({R"({"t":"prompt","human":false,"text":"Tool output"})"})},
        {"a result for a call of an earlier turn",
         with({R"({"t":"prompt","human":true,"text":"Again"})", R"({"t":"result","id":"a2","out":"late"})",
               R"({"t":"result","id":"a5","out":"late failure","error":true})", R"({"t":"end"})"})},
        {"a file changed in an earlier turn only",
         with({R"({"t":"prompt","human":true,"text":"Look"})",
               R"({"t":"tool","id":"d1","name":"Read","input":{"file_path":"/w/proj/a.h"}})",
               R"({"t":"result","id":"d1","out":"contents"})"})},
        {"a tool and an end before any prompt",
         {R"({"t":"tool","id":"e1","name":"Write","input":{"file_path":"/w/e","content":"x"}})",
          R"({"t":"result","id":"e1","out":"ok","at":"2026-03-01T10:00:00Z"})",
          R"({"t":"text","text":"Early"})", R"({"t":"end"})"}},
        {"times that go back",
         with({R"({"t":"prompt","human":true,"text":"Late","at":"2025-01-01T00:00:00Z"})",
               R"({"t":"end","at":"2024-01-01T00:00:00Z"})"})},
        {"many turns", manyTurns},
        {"no records", {}},
    };
}

void expectSameRead(const std::string& tailJson, const std::string& what) {
    // Both reads get this same session, whatever id the tail names; the id in the tail is only
    // compared between the two parsers.
    const BoardSession session = BoardSession::make("s1", "/w/proj", BoardTime{});
    const auto tree = readTree(tailJson);
    const auto direct = TranscriptTail::fromJson(tailJson);
    // Both must accept the tail or both refuse it. The assertion leaves on a mismatch and the next
    // line on a shared refusal, so neither result is dereferenced while empty.
    ASSERT_EQ(tree.has_value(), bool(direct)) << what;
    if (!tree) return;
    EXPECT_EQ(direct->session, tree->session) << what;
    EXPECT_EQ(direct->config, tree->config) << what;
    const Read viaHooks = throughHooks(tree->lines, session);
    const Read straight = VelmorTranscript::replay(direct->lines, session);
    // Compared as text first, so that a failure shows which member differs; the equality below
    // would also notice a difference that describe() does not print.
    EXPECT_EQ(describe(straight), describe(viaHooks)) << what;
    EXPECT_TRUE(straight == viaHooks) << what;
    // The same records given as a tree take the same way.
    EXPECT_TRUE(VelmorTranscript::replay(tree->lines, session) == viaHooks) << what;
}

TEST(TranscriptReplayPaths, DirectReplayMatchesTheHookPayloads) {
    for (const Case& c : cases()) {
        expectSameRead(R"({"session":"s1","config":"/home/a/.claude","lines":)" + joined(c.records) + "}",
                       c.name);
    }
}

TEST(TranscriptReplayPaths, OddTailsReadAlike) {
    const std::string records = joined(variedTurns());
    // Inside an input these arrays start below four levels, namely the tail, the list, the record
    // and the input, so 60 of them reach level 64 and 70 reach level 74. Directly in a record, as
    // under "extra", 70 reach level 73.
    const std::string deep = std::string(60, '[') + std::string(60, ']');
    const std::string tooDeep = std::string(70, '[') + std::string(70, ']');
    // No entry says whether it should be accepted. What is checked is that the direct reader and
    // the tree come to the same answer, refusal included.
    const std::string tails[] = {
        // Anything but records in the list makes it none.
        R"({"session":"s1","lines":[{"t":"end"},"a string",{"t":"end"}]})",
        R"({"session":"s1","lines":[{"t":"end"},17]})",
        R"({"session":"s1","lines":[null]})",
        R"({"session":"s1","lines":[[{"t":"end"}]]})",
        // The last of a member given twice counts.
        R"({"session":"s1","lines":[{"t":"end"},5],"lines":)" + records + "}",
        R"({"session":"s1","lines":)" + records + R"(,"lines":{"t":"end"}})",
        R"({"session":"s0","session":"s1","config":"/a","config":"b","lines":[]})",
        R"({"session":"s1","session":{"id":"s2"},"lines":[]})",
        // Members the reader does not know, nested or not, and a deep input within bounds.
        R"({"other":{"lines":[1,2],"session":"x"},"session":"s1","more":[[{"t":"end"}]],"lines":[{"t":"tool","id":"x","name":"Bash","input":{"command":"ls","deep":)" +
            deep + R"(}},{"t":"result","id":"x","out":"ok"}],"n":-1.5e3,"b":true,"z":null})",
        R"({"session":"s1","lines":[{"t":"tool","id":"x","name":"Bash","input":{"command":"ls","deep":)" +
            tooDeep + R"(}}]})",
        R"({"session":"s1","lines":[{"t":"end","extra":)" + tooDeep + R"(}]})",
        // Broken text and values of the wrong type at the top.
        R"({"session":"s1","lines":[{"t":"end"}])",
        R"({"session":"s1","lines":[{"t":"end"}]} trailing)",
        R"({"session":"s1","lines":[{"t":"text","text":"bad \x escape"}]})",
        "{\"session\":\"s1\",\"lines\":[{\"t\":\"text\",\"text\":\"bad \xff utf-8\"}]}",
        R"({"session":"","lines":[]})",
        R"({"session":5,"lines":[]})",
        R"({"lines":[]})",
        R"(["session","s1"])",
        R"("s1")",
        "",
    };
    // The first 80 bytes serve as the label, so a tail that holds all the varied records does not
    // flood the failure message.
    for (const std::string& tail : tails) expectSameRead(tail, tail.substr(0, 80));
}

}  // namespace
}  // namespace velmor
