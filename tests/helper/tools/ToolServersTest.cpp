/*
 * Covers the two tool servers a hosted run talks to: the ask tool, which puts a permission request
 * before the person, and the door tool, which reaches the notes service. Some tests pass request
 * lines straight to the handlers with a lambda as the far side. Others go through a ShimDoor with
 * fake or held services behind it, where the shim finds its session through guard.json in the
 * plugin folder and a digest that must match that file. Two start the real helper program and
 * watch the order and number of its output lines. In those, the desk must be released before the
 * door is closed, or the waiting calls would never finish.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <condition_variable>
#include <fstream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>

#include "tests/helper/HelperFakes.h"
#include "tests/helper/ProgramRun.h"
#include "tests/shared/link/LinkTestSupport.h"
#include "tests/support/Eventually.h"
#include "velmor_helper/door/ShimDoor.h"
#include "velmor_helper/guard/GuardRefusals.h"
#include "velmor_helper/guardhook/ClaudeCodeGuard.h"
#include "velmor_helper/tools/AskShim.h"
#include "velmor_helper/tools/ClaudeCodeAsk.h"
#include "velmor_helper/tools/ClaudeCodeDoor.h"
#include "velmor_helper/tools/DoorShim.h"

namespace velmor {
namespace {

using nlohmann::json;

const std::string kSession = "ffeeddccbbaa99887766554433221100";

std::string callLine(int id, const std::string& name, const json& arguments) {
    return json{{"jsonrpc", "2.0"},
                {"id", id},
                {"method", "tools/call"},
                {"params", {{"name", name}, {"arguments", arguments}}}}
        .dump();
}

// A missing reply is recorded as a failure and becomes null JSON, so the test goes on without
// reading an empty optional.
json resultOf(const std::optional<std::string>& reply) {
    EXPECT_TRUE(reply);
    return reply ? json::parse(*reply)["result"] : json();
}

// A hosted run's guard.json next to a helper whose door has the services the tools reach.
struct ToolRun {
    // The order matters: write() asks the door for the session's key path, so the door must be
    // open by then, and the plugin folder must exist because a file stream doesn't create folders.
    ToolRun() {
        log = std::make_shared<HelperLog>(dir.path());
        desk = std::make_shared<testing::FakeCardDesk>();
        doors = std::make_shared<testing::FakeDoorService>();
        door = ShimDoor::open(dir / "helper", log, nullptr, desk, doors).value();
        door->start();
        door->issue(kSession);
        ::mkdir((dir / "plugin").c_str(), 0700);
        sha = write(false);
    }
    ~ToolRun() { door->close(); }
    // Writes guard.json anew and returns its digest. The shims take that digest beside the folder,
    // so a test that rewrites the file must use the value from its latest call, not the one kept
    // in sha.
    std::string write(bool localOnly) {
        GuardLocal local{kSession, dir / "helper", door->keyPath(kSession), {}, {}, {}, localOnly, 180.0};
        auto files = ClaudeCodeGuard::files("/p", dir / "plugin", local);
        // The old file is removed so that a new one is created, not overwritten in place. The
        // inner braces close the stream, which puts the text on disk before the mode changes and
        // before a shim reads it.
        std::string path = dir / "plugin/guard.json";
        ::unlink(path.c_str());
        { std::ofstream(path) << files.files[2].second; }
        ::chmod(path.c_str(), 0600);
        return files.digest;
    }
    test::TempFolder dir;
    std::shared_ptr<HelperLog> log;
    std::shared_ptr<testing::FakeCardDesk> desk;
    std::shared_ptr<testing::FakeDoorService> doors;
    std::shared_ptr<ShimDoor> door;
    std::string sha;
};

TEST(AskTool, TurnsTheCallIntoAGuardRequestAndTheAnswerIntoADecision) {
    std::vector<GuardRequest> asked;
    ApproveReply answer{true, "ignored"};
    // Both the request list and the answer are captured by reference, so changing answer later in
    // the test changes what the next call gets.
    ClaudeCodeAsk::Approve approve = [&](const GuardRequest& request) {
        asked.push_back(request);
        return answer;
    };
    auto text = [&](const std::string& line) {
        return resultOf(ClaudeCodeAsk::handle(line, approve))["content"][0]["text"].get<std::string>();
    };
    // A call without input is still allowed, with an empty object as updatedInput. The text
    // "ignored" in the answer must not show up, because a message belongs to a denial.
    EXPECT_EQ(text(callLine(1, "approve", {{"tool_name", "Bash"}})),
              R"({"behavior":"allow","updatedInput":{}})");
    // The input must come back whole, with its nested lists and the slash in "x/y". It is compared
    // as parsed JSON, so key order plays no part.
    json nested = {{"command", "make"}, {"deep", {{"list", {1, {2, 3}, "x/y"}}}}};
    EXPECT_EQ(json::parse(text(
                  callLine(2, "approve", {{"tool_name", "Bash"}, {"input", nested}, {"tool_use_id", "t9"}}))),
              (json{{"behavior", "allow"}, {"updatedInput", nested}}));
    ASSERT_EQ(asked.size(), 2u);
    EXPECT_EQ(asked[1].kind, GuardRequest::Kind::Command);
    EXPECT_EQ(asked[1].command, "make");
    // The call names no folder, and the request then carries the root.
    EXPECT_EQ(asked[1].cwd, "/");
    EXPECT_EQ(asked[1].toolUseID, "t9");

    answer = {false, "The person said no."};
    EXPECT_EQ(text(callLine(3, "approve", {{"tool_name", "Write"}})),
              R"({"behavior":"deny","message":"The person said no."})");
    // The three calls above each reached the lambda, so the list is emptied before checking that
    // the next two don't. The first lacks tool_name and the second names another tool; both are
    // denied without asking.
    asked.clear();
    for (const auto& line :
         {callLine(4, "approve", {{"input", json::object()}}), callLine(5, "other", {{"tool_name", "Bash"}})})
        EXPECT_EQ(text(line), json({{"behavior", "deny"}, {"message", ClaudeCodeAsk::kUnreadable}}).dump());
    EXPECT_TRUE(asked.empty()) << "nothing unreadable reaches the helper";
    auto listed = resultOf(ClaudeCodeAsk::handle(R"({"id":1,"method":"tools/list"})", approve));
    EXPECT_EQ(listed["tools"][0]["name"], "approve");
    EXPECT_FALSE(listed["tools"][0]["inputSchema"].contains("required"));
}

TEST(AskTool, AsksTheHelpersCardDeskAndDeniesWhenItCannot) {
    ToolRun run;
    GuardRequest request;
    request.tool = "Bash";
    request.command = "git push";
    run.desk->reply = {true, ""};
    EXPECT_EQ(AskShim::ask(request, run.dir / "plugin", run.sha), (ApproveReply{true, ""}));
    ASSERT_EQ(run.desk->approvals.size(), 1u);
    EXPECT_EQ(run.desk->approvals[0].first, kSession);
    EXPECT_EQ(run.desk->approvals[0].second, request);

    const ApproveReply unreachable{false, GuardRefusals::kUnreachable};
    // A well-formed digest that doesn't match guard.json is refused the same way as a missing
    // folder: with a denial, never an allowance.
    EXPECT_EQ(AskShim::ask(request, run.dir / "plugin", std::string(64, 'b')), unreachable);
    EXPECT_EQ(AskShim::ask(request, std::nullopt, run.sha), unreachable);
    // The new digest is passed here, so the denial comes from the local-only setting and not from
    // a mismatch.
    std::string localSha = run.write(true);
    EXPECT_EQ(AskShim::ask(request, run.dir / "plugin", localSha), unreachable);
    EXPECT_EQ(run.desk->approvals.size(), 1u) << "a local-only run never asks";
    // The file goes back to its normal form first, which leaves the revoked session as the one
    // reason for the last denial.
    std::string sha = run.write(false);
    run.door->revoke(kSession);
    EXPECT_EQ(AskShim::ask(request, run.dir / "plugin", sha), unreachable);
}

TEST(AskTool, WritesItsEntryIntoTheRunsMcpFile) {
    json entry = ClaudeCodeAsk::entry("/usr/lib/velmor/velmor-helper", "/s/R/guard", "ab");
    EXPECT_EQ(entry, (json{{"type", "stdio"},
                           {"command", "/usr/lib/velmor/velmor-helper"},
                           {"args", {"ask", "--plugin", "/s/R/guard", "--local-sha", "ab"}}}));
    // Merging replaces the whole velmor-ask entry, so the stale "old" key disappears, while other
    // servers and other top-level keys stay. Text that isn't JSON is dropped and a new file is
    // started.
    auto merged = json::parse(ClaudeCodeAsk::mcpFile(
        R"({"mcpServers":{"github":{"type":"stdio"},"velmor-ask":{"old":1}},"other":true})", "/h", "/p",
        "ab"));
    EXPECT_EQ(merged["other"], true);
    EXPECT_EQ(merged["mcpServers"]["github"], (json{{"type", "stdio"}}));
    EXPECT_EQ(merged["mcpServers"]["velmor-ask"], ClaudeCodeAsk::entry("/h", "/p", "ab"));
    EXPECT_EQ(json::parse(ClaudeCodeAsk::mcpFile("not json", "/h", "/p", "ab")),
              (json{{"mcpServers", {{"velmor-ask", ClaudeCodeAsk::entry("/h", "/p", "ab")}}}}));
    // Paths must appear with plain slashes, not escaped ones.
    EXPECT_EQ(ClaudeCodeAsk::mcpFile(std::nullopt, "/h", "/p", "ab").find("\\/"), std::string::npos);
}

// The person takes a while: the desk's approve waits until the test lets the calls go.
class HeldDesk final : public CardDesk {
public:
    // Lets the calls go when the test leaves early, before the door waits on them.
    struct Opener {
        // Shared ownership keeps the desk alive until the destructor has released it.
        std::shared_ptr<HeldDesk> desk;
        ~Opener() { desk->release(); }
    };
    void setOnChange(Change) override {}
    std::vector<CardFacts> open() override { return {}; }
    bool answer(const CardAnswerWire&) override { return false; }
    ApproveReply approve(const std::string&, const GuardRequest&) override {
        std::unique_lock hold(m_lock);
        // The flag is tested along with the wait, so a spurious wake-up doesn't let a call
        // through, and a call that arrives after release() returns at once.
        m_released.wait(hold, [&] { return m_open; });
        return {true, ""};
    }
    void closeSession(const std::string&) override {}
    double wait() const override { return 180; }
    void release() {
        std::lock_guard hold(m_lock);
        m_open = true;
        m_released.notify_all();
    }

private:
    std::mutex m_lock;
    std::condition_variable m_released;
    // Guarded by m_lock. Once true it stays true, so a desk can't be held again.
    bool m_open = false;
};

// The approval is sent before the ping, so a server that handled its lines strictly one after
// another would be stuck on the desk and never reach the ping.
TEST(AskTool, ThePingIsAnsweredWhileACallWaitsForThePerson) {
    ToolRun run;
    // The run's own door isn't used here; a second one in helper2 stands in front of the held
    // desk. ToolRun's destructor closes the first door once more, so close() has to bear being
    // repeated.
    run.door->close();
    auto desk = std::make_shared<HeldDesk>();
    auto door = ShimDoor::open(run.dir / "helper2", run.log, nullptr, desk).value();
    // Declared after the door on purpose: locals are destroyed in reverse order, so the desk is
    // released before the door goes away.
    HeldDesk::Opener opener{desk};
    door->start();
    door->issue(kSession);
    GuardLocal local{kSession, run.dir / "helper2", door->keyPath(kSession), {}, {}, {}, false, {}};
    // ToolRun already left a guard.json for its own door in this folder. It is replaced by one
    // that points at helper2, and the program gets the matching digest.
    auto files = ClaudeCodeGuard::files("/p", run.dir / "plugin", local);
    ::unlink((run.dir / "plugin/guard.json").c_str());
    { std::ofstream(run.dir / "plugin/guard.json") << files.files[2].second; }
    ::chmod((run.dir / "plugin/guard.json").c_str(), 0600);

    std::string input = callLine(7, "approve", {{"tool_name", "Bash"}, {"input", {{"command", "ls"}}}}) +
                        "\n" + R"({"jsonrpc":"2.0","id":8,"method":"ping"})" + "\n";
    testing::ProgramRun server({"ask", "--plugin", run.dir / "plugin", "--local-sha", files.digest},
                               {{"PATH", "/usr/bin:/bin"}}, input, true);
    auto answered = [&server] {
        const std::string now = server.out();  // out() may move its text on the next call
        return std::count(now.begin(), now.end(), '\n');
    };
    // The desk is still holding call 7, so the single line seen at this point has to be the
    // ping's.
    ASSERT_TRUE(test::eventually([&] { return answered() == 1; })) << server.out();
    desk->release();
    ASSERT_TRUE(test::eventually([&] { return answered() == 2; })) << server.out();
    std::string out = server.out();
    ASSERT_EQ(std::count(out.begin(), out.end(), '\n'), 2) << out;
    auto first = json::parse(out.substr(0, out.find('\n')));
    EXPECT_EQ(first["id"], 8) << "the ping comes first";
    auto second = json::parse(out.substr(out.find('\n') + 1));
    EXPECT_EQ(second["id"], 7);
    EXPECT_EQ(second["result"]["content"][0]["text"],
              R"({"behavior":"allow","updatedInput":{"command":"ls"}})");
    // The end of input is what tells the server to stop, and it must then exit with 0.
    server.closeInput();
    EXPECT_EQ(server.wait(5), 0);
    door->close();
}

// With the desk holding every approval, the cap is reached and stays reached, so the extra call
// must be denied without waiting for the person.
TEST(AskTool, CallsOverTheCapAreDeniedAtOnce) {
    test::TempFolder dir;
    auto log = std::make_shared<HelperLog>(dir.path());
    auto desk = std::make_shared<HeldDesk>();
    auto door = ShimDoor::open(dir / "helper", log, nullptr, desk).value();
    HeldDesk::Opener opener{desk};
    door->start();
    door->issue(kSession);
    ::mkdir((dir / "plugin").c_str(), 0700);
    GuardLocal local{kSession, dir / "helper", door->keyPath(kSession), {}, {}, {}, false, {}};
    auto files = ClaudeCodeGuard::files("/p", dir / "plugin", local);
    { std::ofstream(dir / "plugin/guard.json") << files.files[2].second; }
    ::chmod((dir / "plugin/guard.json").c_str(), 0600);
    std::string input;
    // Ids run from 1 to kMaxCalls + 1, one more than may wait at the same time.
    for (int id = 1; id <= AskShim::kMaxCalls + 1; ++id)
        input += callLine(id, "approve", {{"tool_name", "Bash"}, {"input", {{"command", "ls"}}}}) + "\n";
    testing::ProgramRun server({"ask", "--plugin", dir / "plugin", "--local-sha", files.digest},
                               {{"PATH", "/usr/bin:/bin"}}, input, true);
    // The desk holds every call until released, so the one over the cap is the first answer.
    ASSERT_TRUE(test::eventually([&] { return !server.out().empty(); }));
    std::string out = server.out();
    ASSERT_FALSE(out.empty()) << "one call is answered before the person decides on the others";
    // Only the text of the first answer is checked, not its id, so the test doesn't depend on
    // which call was the one turned away.
    auto first = json::parse(out.substr(0, out.find('\n')));
    EXPECT_EQ(first["result"]["content"][0]["text"],
              json({{"behavior", "deny"}, {"message", AskShim::kTooMany}}).dump());
    // out() reads what came since and may move its text: count within one copy.
    auto answered = [&server] {
        const std::string now = server.out();
        return std::count(now.begin(), now.end(), '\n');
    };
    desk->release();
    // Waiting for at least the expected count and then comparing exactly lets a surplus answer
    // fail the test instead of being missed.
    EXPECT_TRUE(test::eventually([&] { return answered() >= AskShim::kMaxCalls + 1; }));
    out = server.out();
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), AskShim::kMaxCalls + 1);
    server.closeInput();
    EXPECT_EQ(server.wait(5), 0);
    door->close();
}

TEST(DoorTool, ListsThirteenToolsAndNeedHandsOnlyWhenOffered) {
    json plain = ClaudeCodeDoor::list(false);
    json hands = ClaudeCodeDoor::list(true);
    ASSERT_EQ(plain.size(), 13u);
    ASSERT_EQ(hands.size(), 14u);
    EXPECT_EQ(hands.back()["name"], "need_hands");
    EXPECT_EQ(hands.back()["inputSchema"]["required"], json::array({"reason"}));
    // An unknown name gives null JSON, so a renamed tool fails the comparisons below instead of
    // crashing the test.
    auto find = [&](const std::string& name) {
        for (const auto& tool : plain)
            if (tool["name"] == name) return tool;
        return json();
    };
    // A tool without arguments still gets a full schema: empty properties, an empty required list,
    // and extra arguments ruled out.
    EXPECT_EQ(find("record")["inputSchema"], (json{{"type", "object"},
                                                   {"properties", json::object()},
                                                   {"required", json::array()},
                                                   {"additionalProperties", false}}));
    // The name is optional: it is listed among the properties but not among the required ones.
    EXPECT_EQ(find("projects")["inputSchema"]["properties"], (json{{"name", {{"type", "string"}}}}));
    EXPECT_EQ(find("projects")["inputSchema"]["required"], json::array());
    EXPECT_EQ(find("keep")["inputSchema"]["properties"],
              (json{{"text", {{"type", "string"}}}, {"replaces", {{"type", "string"}}}}));
    EXPECT_EQ(plain[0]["name"], "search_notes");
}

TEST(DoorTool, ForwardsEveryCallAndShowsRefusalsAsErrors) {
    std::vector<DoorCall> calls;
    DoorReply reply{true, "2 notes", "notes"};
    // The reply is captured by reference, so the refusal set near the end reaches the last call
    // through the same lambda.
    ClaudeCodeDoor::Call call = [&](const DoorCall& c) {
        calls.push_back(c);
        return reply;
    };
    auto result =
        resultOf(ClaudeCodeDoor::handle(callLine(1, "search_notes", {{"query", "tax"}}), false, call));
    EXPECT_EQ(result, (json{{"isError", false},
                            {"content", json::array({{{"type", "text"}, {"text", "2 notes"}}})}}));
    // The handler doesn't filter. A number as the query, an unknown tool, and need_hands while
    // hands aren't offered all reach the service, so refusing them is left to the far side.
    ClaudeCodeDoor::handle(callLine(2, "search_notes", {{"query", 3}}), false, call);
    ClaudeCodeDoor::handle(callLine(3, "no_such_tool", json::object()), false, call);
    ClaudeCodeDoor::handle(callLine(4, "need_hands", {{"reason", "code"}}), false, call);
    ASSERT_EQ(calls.size(), 4u);
    EXPECT_EQ(calls[0].arguments, (std::map<std::string, std::string>{{"query", "tax"}}));
    EXPECT_TRUE(calls[1].arguments.empty()) << "a non-text argument drops them all";
    EXPECT_EQ(calls[2].name, "no_such_tool");
    EXPECT_EQ(calls[3].name, "need_hands");
    // A false reply from the service turns into isError in the result, while the call itself still
    // gets a normal JSON-RPC answer.
    reply = {false, "That note is outside this life.", "notes"};
    EXPECT_EQ(
        resultOf(ClaudeCodeDoor::handle(callLine(5, "read_note", {{"path", "/x"}}), false, call))["isError"],
        true);
}

TEST(DoorTool, ReachesTheDoorServiceOrSaysTheNotesAreUnreachable) {
    ToolRun run;
    DoorCall call{"today", {}};
    EXPECT_EQ(DoorShim::ask(call, run.dir / "plugin", run.sha), (DoorReply{true, "found 2 notes", "notes"}));
    ASSERT_EQ(run.doors->calls.size(), 1u);
    EXPECT_EQ(run.doors->calls[0].first, kSession);
    // The last field tells the two cases apart: the fake service answers with "notes", while a
    // failure to reach it is reported with "own_data".
    const DoorReply unreachable{false, DoorShim::kUnreachable, "own_data"};
    EXPECT_EQ(DoorShim::ask(call, run.dir / "plugin", std::nullopt), unreachable);
    // The folder and digest are still right, so the closed door alone causes this failure.
    run.door->close();
    EXPECT_EQ(DoorShim::ask(call, run.dir / "plugin", run.sha), unreachable);
}

// The flag adds one argument at the end: five without hands, six with them.
TEST(DoorTool, WritesItsEntryWithOrWithoutHands) {
    EXPECT_EQ(ClaudeCodeDoor::entry("/h", "/p", "ab", false)["args"].size(), 5u);
    json withHands = ClaudeCodeDoor::entry("/h", "/p", "ab", true)["args"];
    ASSERT_EQ(withHands.size(), 6u);
    EXPECT_EQ(withHands.back(), "--hands");
    // The ask tool's file is passed in as the existing text, so the door's entry must be added
    // beside the first. The folders and digests differ between the two, which would expose a
    // mix-up.
    auto file = json::parse(ClaudeCodeDoor::mcpFile(ClaudeCodeAsk::mcpFile(std::nullopt, "/h", "/p", "ab"),
                                                    "/h", "/d", "cd", true));
    EXPECT_TRUE(file["mcpServers"].contains("velmor-ask"));
    EXPECT_EQ(file["mcpServers"]["velmor-door"], ClaudeCodeDoor::entry("/h", "/d", "cd", true));
}

}  // namespace
}  // namespace velmor
