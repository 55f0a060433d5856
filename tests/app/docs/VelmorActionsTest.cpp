/*
 * Checks how a person's action becomes a run of the helper and how the run's end becomes the one
 * line shown. A send turns verb, id and words into arguments, starts a run through a callback and
 * keeps a record under a key, which stays busy until the run's done callback comes. Output lines
 * are gathered as they arrive and judged together with the exit status. Nothing here starts a
 * process: the tests hold the callbacks, end runs by hand and move a fake clock.
 */
#include "Velmor/docs/VelmorActions.h"

#include <gtest/gtest.h>

#include <csignal>

#include "Velmor/core/FakeClock.h"
#include "Velmor/docs/VelmorActionStream.h"
#include "Velmor/runner/VelmorRunHandle.h"

namespace velmor {
namespace {

using VelmorActionsVerb = VelmorActions::Verb;
using VelmorActionsState = VelmorActions::Run::State;

// Stands in for the runner: a start is written down with its callbacks and stays open until the
// test calls end(). The clock and the lists come before actions because its callbacks and clock
// pointer refer to them, so they must be built first and destroyed last.
struct Fixture {
    struct Started {
        std::vector<std::string> args;
        std::string input;
        RunnerLineCallback onLine;
        RunnerDoneCallback onDone;
        std::shared_ptr<VelmorRunHandle> handle;
    };
    FakeClock clock;
    std::vector<Started> started;
    std::vector<std::string> logs;
    // When false, the run callback reports that nothing could be started, as with a helper that is
    // not there.
    bool installed = true;
    int afterRuns = 0;
    VelmorActions actions{VelmorActions::Deps{
        .run =
            [this](const std::vector<std::string>& args, const std::string& input, RunnerLineCallback onLine,
                   RunnerDoneCallback onDone, std::shared_ptr<VelmorRunHandle> handle) {
                if (!installed) return false;
                started.push_back({args, input, std::move(onLine), std::move(onDone), std::move(handle)});
                return true;
            },
        .clock = &clock,
        .wallTime = [] { return 1.7e9; },
        .log = [this](const std::string& line) { logs.push_back(line); },
        .timeLimitSeconds = 600}};
    Fixture() {
        actions.afterRun = [this] { ++afterRuns; };
    }
    // Plays a run's end in the order a runner would: output lines first, then the ending. run
    // counts starts from 0, and at() throws if that run was not started.
    void end(std::size_t run, int status, std::vector<std::string> lines = {}) {
        for (const std::string& l : lines) started.at(run).onLine(l);
        VelmorRunnerEnding ending;
        ending.status = status;
        started.at(run).onDone(ending);
    }
};

TEST(VelmorActions, ArgumentsCheckWordsAndIds) {
    using V = std::vector<std::string>;
    // Read-back ids may carry one capital letter. The words appear in none of these lists; --words
    // just announces that they come on standard input.
    EXPECT_EQ(VelmorActions::arguments(VelmorActionsVerb::Readback, "0012A", "read it"),
              (V{"skill", "read-back", "--for", "0012A", "--words"}));
    EXPECT_EQ(VelmorActions::arguments(VelmorActionsVerb::Reject, "0003", "no"),
              (V{"skill", "accept", "--for", "0003", "--as", "reject", "--words"}));
    // Still-right is the verb that may go without words, yet --words stays in the arguments.
    EXPECT_EQ(VelmorActions::arguments(VelmorActionsVerb::StillRight, "0003", ""),
              (V{"skill", "revisit", "--for", "0003", "--as", "still-right", "--words"}));
    EXPECT_EQ(VelmorActions::arguments(VelmorActionsVerb::ChangeIt, "0003", "x"),
              (V{"skill", "revisit", "--for", "0003", "--as", "change-it", "--words"}));
    EXPECT_EQ(VelmorActions::arguments(VelmorActionsVerb::File, std::nullopt, "x"),
              (V{"skill", "file-this", "--words"}));
    // A verb that is not about one document drops the id instead of refusing it.
    EXPECT_EQ(VelmorActions::arguments(VelmorActionsVerb::ScheduleNew, "ignored", "x"),
              (V{"skill", "scheduled-job", "--words"}));

    struct Bad {
        VelmorActionsVerb verb;
        std::optional<std::string> id;
        const char* words;
    };
    // Each case breaks one rule and gets nullopt, so no run can be started from it. The id is
    // compared as given, without trimming or changing case.
    const Bad bad[] = {
        {VelmorActionsVerb::Accept, "0012A", "yes"},                   // letters only on read-backs
        {VelmorActionsVerb::Readback, " 0012", "x"},                   // no trimming
        {VelmorActionsVerb::Readback, "0012a", "x"},                   // capital letters only
        {VelmorActionsVerb::Readback, "00123", "x"},                   // five digits
        {VelmorActionsVerb::Accept, "\u0661\u0662\u0663\u0664", "x"},  // digits of another script
        {VelmorActionsVerb::Accept, "--as", "x"},                      // nothing that reads as an option
        {VelmorActionsVerb::Accept, std::nullopt, "x"},
        {VelmorActionsVerb::Idea, std::nullopt, " \n\t "},
        {VelmorActionsVerb::Readback, "0012", "\u3000\n"},  // Unicode blanks are blank too
    };
    for (const Bad& b : bad) {
        EXPECT_EQ(VelmorActions::arguments(b.verb, b.id, b.words), std::nullopt)
            << VelmorActions::raw(b.verb) << " " << b.id.value_or("none");
    }
}

TEST(VelmorActions, OneRunPerKeyWithWordsOnStandardInput) {
    Fixture f;
    const std::string words = "  Looks right \u00e9\u0301\n";
    ASSERT_TRUE(f.actions.send(VelmorActionsVerb::Accept, "0003", words));
    ASSERT_EQ(f.started.size(), 1u);
    EXPECT_EQ(f.started[0].input, words);  // exactly as typed
    EXPECT_EQ(f.actions.run("decision-0003")->state, VelmorActionsState::Working);
    EXPECT_EQ(f.actions.run("decision-0003")->line, "Velmor is recording your accept");
    // The log counts characters as a reader sees them: 14 up to the last space, one for the é with
    // its combining accent, one for the line break, 16 in all. Code points would give 17 and bytes
    // 19. The words themselves stay out of the log.
    EXPECT_EQ(f.logs.back(), "Velmor action: accept 0003 started, 16 characters");
    EXPECT_TRUE(f.actions.anyWorking());

    // The same decision is busy for every decision verb; another key is not.
    EXPECT_FALSE(f.actions.send(VelmorActionsVerb::ChangeIt, "0003", "other"));
    EXPECT_EQ(f.started.size(), 1u);
    EXPECT_TRUE(f.actions.send(VelmorActionsVerb::Readback, "0003", "other"));
    EXPECT_EQ(f.started.size(), 2u);
    // clear() leaves a working record alone; dropping it would free the key while its run goes on.
    f.actions.clear("decision-0003");
    EXPECT_TRUE(f.actions.run("decision-0003"));

    f.clock.advance(42);
    // A line with a type is not the answer, so "no" is passed over. From the untyped text the last
    // line that is not blank is taken, without its spaces and asterisks: "Accepted".
    f.end(0, 0, {R"({"type":"assistant","text":"no"})", R"({"text":"Filed.\n  **Accepted**  \n\n"})"});
    EXPECT_EQ(f.actions.run("decision-0003"),
              (VelmorActions::Run{VelmorActionsState::Done, "Accepted", 1.7e9}));
    EXPECT_EQ(f.logs.back(), "Velmor action: accept 0003 done in 42 s: Accepted");
    EXPECT_EQ(f.afterRuns, 1);

    // A failed check replaces the done record and starts nothing.
    EXPECT_FALSE(f.actions.send(VelmorActionsVerb::Accept, "0003", "  "));
    EXPECT_EQ(f.actions.run("decision-0003")->line, "Needs your words, and a four-digit id.");
    EXPECT_EQ(f.actions.run("decision-0003")->state, VelmorActionsState::Failed);
    // The message names just what the verb needs: still-right does without words, so it asks for
    // the id alone, and an idea has no id to ask for.
    EXPECT_FALSE(f.actions.send(VelmorActionsVerb::StillRight, "x", ""));
    EXPECT_EQ(f.actions.run("decision-x")->line, "Needs a four-digit id.");
    EXPECT_FALSE(f.actions.send(VelmorActionsVerb::Idea, std::nullopt, ""));
    EXPECT_EQ(f.actions.run("capture")->line, "Needs your words.");
    EXPECT_EQ(f.started.size(), 2u);
    // Refused sends do not call afterRun; it has counted the one run that ended.
    EXPECT_EQ(f.afterRuns, 1);

    f.installed = false;
    EXPECT_FALSE(f.actions.send(VelmorActionsVerb::Idea, std::nullopt, "an idea"));
    EXPECT_EQ(f.actions.run("capture")->line, "The helper is not installed. Install it in Getting started.");
}

// A refusal line wins over status 143, and status 130 means stopped even with text at hand. With
// status 0 some untyped text must have come: blank or non-text content still counts as success
// with an empty line, but no such line at all is a silent stop.
TEST(VelmorActions, OutcomesOfRunEnds) {
    struct Case {
        int status;
        std::vector<std::string> lines;
        bool ok;
        std::string line;
    };
    const Case cases[] = {
        {143,
         {"velmor-runner: REFUSED Choose your folder first."},
         false,
         "Refused: Choose your folder first."},
        {130, {R"({"text":"late"})"}, false, "Stopped."},
        {0, {R"({"type":"result","text":"x"})", "not json {"}, false, VelmorRunnerEnding::kSilentStop},
        {0, {R"({"text":"\n\n"})"}, true, ""},
        {0, {R"({"text":42})"}, true, ""},
        {1, {R"({"text":"done"})"}, false, VelmorRunnerEnding::kSilentStop},
    };
    for (const Case& c : cases) {
        VelmorActionStream stream;
        for (const std::string& l : c.lines) stream.add(l);
        VelmorRunnerEnding ending;
        ending.status = c.status;
        auto [ok, line] = stream.outcome(ending);
        if (c.status == 1 && ending.note()) continue;  // the bridge's own sentence, tested there
        EXPECT_EQ(ok, c.ok) << c.status;
        EXPECT_EQ(line, c.line) << c.status;
    }
}

TEST(VelmorActions, ARunnerThatNeverEndsIsStoppedAtTheTimeLimit) {
    Fixture f;
    ASSERT_TRUE(f.actions.send(VelmorActionsVerb::Readback, "0001", "words"));
    ASSERT_EQ(f.started.size(), 1u);
    EXPECT_FALSE(f.started[0].handle->stopAsked());
    // At 599 of 600 seconds nothing has happened yet; two more bring the clock to 601, past the
    // limit.
    f.clock.advance(599);
    EXPECT_FALSE(f.started[0].handle->stopAsked());
    f.clock.advance(2);
    EXPECT_TRUE(f.started[0].handle->stopAsked());
    // The stopped run ends as killed; the key is free again.
    f.end(0, 128 + SIGTERM);
    EXPECT_EQ(f.actions.run("readback-0001")->line, "Stopped: it ran past its time limit.");
    EXPECT_EQ(f.actions.run("readback-0001")->state, VelmorActionsState::Failed);
    EXPECT_TRUE(f.actions.send(VelmorActionsVerb::Readback, "0001", "again"));
    // A run that ends in time leaves no limit behind.
    f.end(1, 0, {R"({"text":"ok"})"});
    // The second run started at 601 and ended at once. Going 1000 seconds on passes the point
    // where its limit would have struck, so the handle shows that the limit was lifted when the
    // run ended.
    f.clock.advance(1000);
    EXPECT_FALSE(f.started[1].handle->stopAsked());
}

}  // namespace
}  // namespace velmor
