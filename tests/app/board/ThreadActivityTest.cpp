#include <gtest/gtest.h>

#include <functional>
#include <nlohmann/json.hpp>

#include "Velmor/board/ThreadActivity.h"
#include "shared/time/WireDate.h"

using namespace velmor;
using namespace std::chrono;

namespace {

BoardTime at(int s) {
    return BoardTime(seconds(1700000000 + s));
}

}  // namespace

TEST(ThreadActivityTest, PreToolUseAfterStopOpensAFreshTurn) {
    ThreadActivity a;
    a.begin("Fix it", at(0));
    a.started("Edit", "Edits \u00b7 a.c", at(1), false);
    a.finished("Edit", 2, 1);
    a.ended(at(2));
    EXPECT_EQ(a.editCount, 1);
    a.started("Read", "Reads \u00b7 b.c", at(3), false);
    EXPECT_EQ(a.turnStarted, at(3));
    EXPECT_FALSE(a.turnEnded);
    ASSERT_EQ(a.steps.size(), 1u);
    EXPECT_EQ(a.stepCount, 1);
    EXPECT_EQ(a.editCount, 0);
    EXPECT_EQ(a.seenKinds, std::set<StepKind>{StepKind::Read});
    EXPECT_EQ(a.prompt, "Fix it");
    EXPECT_EQ(a.steps[0].id, 1);  // ids never restart
}

TEST(ThreadActivityTest, SubagentWorkAfterStopIsListedButNotCounted) {
    ThreadActivity a;
    a.begin("go", at(0));
    a.ended(at(1));
    a.started("Edit", "Edits", at(2), true);
    EXPECT_TRUE(a.turnEnded);
    EXPECT_EQ(a.steps.size(), 1u);
    EXPECT_EQ(a.stepCount, 0);
    EXPECT_TRUE(a.seenKinds.empty());
    a.finished("Edit", 1, 0);
    EXPECT_EQ(a.editCount, 0);
    a.started("Bash", "Runs", at(3), true);
    a.failed("Bash", true);
    EXPECT_EQ(a.failCount, 0);
    a.failed("Bash", false);
    EXPECT_EQ(a.failCount, 1);
}

TEST(ThreadActivityTest, NewestOpenCallOfAToolIsTheOneFinished) {
    ThreadActivity a;
    a.begin("go", at(0));
    a.started("Bash", "one", at(1), false);
    a.started("Bash", "two", at(2), false);
    a.finished("Bash", 0, 0);
    EXPECT_FALSE(a.steps[0].done);
    EXPECT_TRUE(a.steps[1].done);
    a.note("Bash", std::vector<std::string>(20, "line"));
    EXPECT_EQ(a.steps[1].detail->size(), 12u);
    a.note("Read", {"x"});  // no such step: nothing
    a.note("Bash", {});
    EXPECT_EQ(a.steps[1].detail->size(), 12u);
}

TEST(ThreadActivityTest, KeepsTheNewestFortySteps) {
    ThreadActivity a;
    a.begin("go", at(0));
    for (int i = 0; i < 41; ++i) a.started("Read", "r" + std::to_string(i), at(1), false);
    EXPECT_EQ(a.steps.size(), 40u);
    EXPECT_EQ(a.steps.front().text, "r1");
    EXPECT_EQ(a.stepCount, 41);
    EXPECT_EQ(a.recent().size(), 5u);
    EXPECT_EQ(a.recent().back().text, "r40");
}

TEST(ThreadActivityTest, BackgroundPromptsKeepThePersonsPrompt) {
    ThreadActivity a;
    a.begin("First real prompt", at(0));
    for (const char* p : {"", "<system-reminder>x</system-reminder>", "  [Subagent hand-back] done",
                          "<\\task-notification>x", "<command-name>/clear"}) {
        a.begin(p, at(1));
        EXPECT_EQ(a.prompt, "First real prompt") << p;
    }
    EXPECT_FALSE(ThreadActivity::isBackground("<system-reminderx>"));
    EXPECT_TRUE(ThreadActivity::isBackground("<bash-stdout/>"));
    a.remember("other");
    EXPECT_EQ(a.prompt, "First real prompt");
    ThreadActivity b;
    b.remember("<agent-message>x");
    EXPECT_FALSE(b.prompt);
    b.remember("  hello  ");
    EXPECT_EQ(b.prompt, "hello");
}

TEST(ThreadActivityTest, EndedWithoutBeginAndJsonRoundTrip) {
    ThreadActivity a;
    a.ended(at(5));
    EXPECT_EQ(a.turnStarted, at(5));
    EXPECT_EQ(a.turnEnded, at(5));
    a.begin("p", at(6));
    a.started("Bash", "Runs \u00b7 ls", at(7), false);
    a.note("Bash", {"x"});
    a.failed("Bash", false);
    a.note("Bash", {"out"});
    auto back = ThreadActivity::fromJson(a.toJson());
    ASSERT_TRUE(back) << back.status().toString();
    EXPECT_EQ(back->steps, a.steps);
    EXPECT_EQ(back->stepCount, a.stepCount);
    nlohmann::json bad = a.toJson();
    bad["steps"][0]["kind"] = "teleport";
    EXPECT_FALSE(ThreadActivity::fromJson(bad));
}

// The record's bytes, and the members the record coder refuses where nlohmann's own conversions once
// rounded 1.5 down or took true as 1.
TEST(ThreadActivityTest, JsonKeepsItsBytesAndRefusesLooseNumbers) {
    ThreadActivity a;
    a.begin("p", at(6));
    a.started("Bash", "ls", at(7), false);
    EXPECT_EQ(
        a.toJson().dump(),
        R"({"editCount":0,"failCount":0,"nextId":1,"prompt":"p","seenKinds":["run"],"stepCount":1,)"
        R"("steps":[{"added":0,"done":false,"failed":false,"id":0,"kind":"run","removed":0,"text":"ls",)"
        R"("tool":"Bash"}],"turnStarted":)" +
            nlohmann::json(wire::toWireSeconds(at(6))).dump() + "}");
    struct Case {
        const char* what;
        std::function<void(nlohmann::json&)> change;
        bool reads;
    };
    const Case cases[] = {
        {"a count of 1.5", [](auto& j) { j["stepCount"] = 1.5; }, false},
        {"a count of true", [](auto& j) { j["editCount"] = true; }, false},
        {"a step id of 1.5", [](auto& j) { j["steps"][0]["id"] = 1.5; }, false},
        {"steps as an object",
         [](auto& j) {
             j["steps"] = {{"a", j["steps"][0]}};
         },
         false},
        {"no next id", [](auto& j) { j.erase("nextId"); }, false},
        {"an unknown seen kind", [](auto& j) { j["seenKinds"] = {"teleport"}; }, false},
        {"a start as text", [](auto& j) { j["turnStarted"] = "now"; }, false},
        {"a null prompt", [](auto& j) { j["prompt"] = nullptr; }, true},
        {"no prompt", [](auto& j) { j.erase("prompt"); }, true},
    };
    for (const auto& c : cases) {
        nlohmann::json j = a.toJson();
        c.change(j);
        EXPECT_EQ(bool(ThreadActivity::fromJson(j)), c.reads) << c.what;
    }
}

TEST(StepKindTest, ExactNames) {
    EXPECT_EQ(stepKindOf("NotebookEdit"), StepKind::Edit);
    EXPECT_EQ(stepKindOf("read"), StepKind::Other);
    EXPECT_EQ(stepKindOf("bash"), StepKind::Other);
    EXPECT_EQ(stepKindOf("Read "), StepKind::Other);
    EXPECT_EQ(stepKindOf("KillShell"), StepKind::Run);
    EXPECT_EQ(stepKindOf("WebSearch"), StepKind::Web);
    EXPECT_EQ(stepKindOf("ToolSearch"), StepKind::Search);
}
