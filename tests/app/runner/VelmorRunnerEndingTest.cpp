/*
 * Pins down how the end of a run is turned into a status number and into sentences for a person.
 * statusOf prefers the real exit and reads the runner's own lines when there is none. The line,
 * resultStatus and note methods work on the lines stored in the ending, while shown and errorWords
 * tidy raw text for display.
 */
#include <gtest/gtest.h>

#include "Velmor/runner/VelmorRunnerEnding.h"

namespace velmor {
namespace {

using Exit = VelmorRunnerEnding::Exit;

TEST(VelmorRunnerEnding, StatusFromExitAndLines) {
    const std::vector<std::string> refusedAndSkipped = {"velmor-runner: SKIPPED x",
                                                        "velmor-runner: REFUSED y"};
    // A known exit wins, even when the lines speak of a refusal.
    EXPECT_EQ(VelmorRunnerEnding::statusOf(Exit{Exit::Kind::Exited, 0}, refusedAndSkipped), 0);
    EXPECT_EQ(VelmorRunnerEnding::statusOf(Exit{Exit::Kind::Exited, 7}, {}), 7);
    // A signal is reported the way a shell does it: 128 + 15 = 143.
    EXPECT_EQ(VelmorRunnerEnding::statusOf(Exit{Exit::Kind::Signalled, 15}, {}), 143);
    EXPECT_EQ(VelmorRunnerEnding::statusOf(Exit{Exit::Kind::NotStarted, 0}, {}), 127);
    // Without an exit, REFUSED outranks SKIPPED although it comes later in the list.
    EXPECT_EQ(VelmorRunnerEnding::statusOf(std::nullopt, refusedAndSkipped), 3);
    EXPECT_EQ(VelmorRunnerEnding::statusOf(std::nullopt, {"velmor-runner: SKIPPED x"}), 5);
    EXPECT_EQ(VelmorRunnerEnding::statusOf(std::nullopt, {}), 1);
    // Only the last RESULT line counts; an exit of 0 there falls through to the refusal.
    EXPECT_EQ(VelmorRunnerEnding::statusOf(std::nullopt,
                                           {"velmor-runner: RESULT {\"exit\": 9}", "velmor-runner: REFUSED r",
                                            "velmor-runner: RESULT {\"exit\": 0}"}),
              3);
    EXPECT_EQ(VelmorRunnerEnding::statusOf(std::nullopt, {"velmor-runner: RESULT {\"exit\": 4}"}), 4);
}

TEST(VelmorRunnerEnding, LastNumber) {
    EXPECT_EQ(VelmorRunnerEnding::lastNumber("a 2 then 30"), 30);
    // The last number decides or nothing does: ten digits are too many, even though the value fits
    // in 32 bits, and the earlier 12 is not used instead.
    EXPECT_EQ(VelmorRunnerEnding::lastNumber("12 and 1234567890"), std::nullopt);
    EXPECT_EQ(VelmorRunnerEnding::lastNumber("none"), std::nullopt);
    EXPECT_EQ(VelmorRunnerEnding::lastNumber("\xD9\xA4\xD9\xA2"), 42);  // Arabic-Indic digits
}

TEST(VelmorRunnerEnding, ShownCleansAndCuts) {
    // The control character and the zero-width space vanish, and the ends are trimmed. The literal
    // is split because the b would otherwise be read as part of the hex escape.
    EXPECT_EQ(VelmorRunnerEnding::shown(" \t\x01 a\xE2\x80\x8B"
                                        "b\n "),
              "ab");
    // 250 characters become 199 plus an ellipsis, 200 in all. The ellipsis is one character but
    // three bytes.
    auto cut = VelmorRunnerEnding::shown(std::string(250, 'x'));
    EXPECT_EQ(cut, std::string(199, 'x') + "\xE2\x80\xA6");
    EXPECT_EQ(VelmorRunnerEnding::shown("\x01 \x02"), "");
}

TEST(VelmorRunnerEnding, ErrorWords) {
    EXPECT_EQ(VelmorRunnerEnding::errorWords(""), "It ended with an error, and did not say why. Try again.");
    EXPECT_EQ(VelmorRunnerEnding::errorWords("error_max_turns "),
              "It ended with an error: error_max_turns .");
    // A bare exit number explains nothing to a reader, so it counts as no reason given.
    EXPECT_NE(VelmorRunnerEnding::errorWords("exit -9").find("did not say why"), std::string::npos);
    EXPECT_EQ(VelmorRunnerEnding::errorWords("Codex needs you"), "Codex needs you.");
    EXPECT_EQ(VelmorRunnerEnding::errorWords("Velmor stopped."), "Velmor stopped.");
}

TEST(VelmorRunnerEnding, LineAndResultStatus) {
    VelmorRunnerEnding e;
    // The later RESULT line is the one that is read.
    e.runnerLines = {"velmor-runner: RESULT", "velmor-runner: RESULT {\"status\": \"no model yet\"}"};
    EXPECT_EQ(e.line("RESULT"), "{\"status\": \"no model yet\"}");
    EXPECT_EQ(e.resultStatus(), "no model yet");
    EXPECT_FALSE(e.note());
    // The payload is valid JSON but not an object, so it carries no status.
    e.runnerLines = {"velmor-runner: RESULT [1]"};
    EXPECT_FALSE(e.resultStatus());
    // Even with status 0, an "error: " prefix in the result produces a note. The prefix is dropped
    // and a full stop added.
    e.status = 0;
    e.runnerLines = {"velmor-runner: RESULT {\"status\": \"error: Your plan ran out\"}"};
    EXPECT_EQ(e.note(), "Your plan ran out.");
}

}  // namespace
}  // namespace velmor
