/*
 * Checks the plain functions that turn board, notice and session state into the words, colours and
 * yes-or-no decisions the island shows. The tests build small value structs by hand and compare
 * return values, so no board, socket or event loop takes part. The longest thread follows the
 * approval card: the tool name picks the wording and the box height, while the detail text decides
 * whether a scroll hint appears and whether allowing is offered at all. Many sentences are
 * compared in full, so a change of wording in the models shows up here.
 */
#include <gtest/gtest.h>

#include "Velmor/board/ApprovalWording.h"
#include "Velmor/island/BoardCardModel.h"
#include "Velmor/island/NoticeCardModel.h"
#include "Velmor/sessions/SessionDetailTexts.h"

namespace velmor {
namespace {

using namespace BoardCardModel;

// The flags stand in order of urgency and the first one set wins: (false, true, true, true, true)
// gives Approval although a question, a note and a finished notice wait too. Each row clears one
// more flag from the front, so swapping two neighbours in that order breaks a row.
TEST(BoardCardModel, ChoosesTheMostUrgentCard) {
    EXPECT_EQ(choose(true, true, true, true, true), Shown::Helper);
    EXPECT_EQ(choose(false, true, true, true, true), Shown::Approval);
    EXPECT_EQ(choose(false, false, true, true, true), Shown::Question);
    EXPECT_EQ(choose(false, false, false, true, true), Shown::Note);
    EXPECT_EQ(choose(false, false, false, false, true), Shown::Finished);
    EXPECT_EQ(choose(false, false, false, false, false), Shown::Nothing);
}

TEST(BoardCardModel, ApprovalTexts) {
    EXPECT_EQ(approvalWhat("ExitPlanMode"), "Plan ready");
    EXPECT_EQ(approvalWhat("Bash"), "Wants to use Bash");
    // The count includes the card on show, so 1 means nothing else waits and gives no text.
    EXPECT_FALSE(approvalTrailing(1));
    EXPECT_EQ(approvalTrailing(2), "2 waiting");
    // This count leaves the card out, so 1 already earns a line, and the verb and pronoun follow
    // the number.
    EXPECT_FALSE(inTerminalLine(0));
    EXPECT_EQ(inTerminalLine(1), "1 more waits in its terminal.");
    EXPECT_EQ(inTerminalLine(3), "3 more wait in their terminals.");
    // Twelve lines is the most that goes without a hint. The newline added below opens an empty
    // thirteenth line, and that one counts too.
    std::string twelve = "1\n2\n3\n4\n5\n6\n7\n8\n9\n10\n11\n12";
    EXPECT_FALSE(longDetailHint(twelve));
    EXPECT_EQ(longDetailHint(twelve + "\n"), "13 lines: scroll to read all of it before you answer.");
    BoardApproval plan;
    plan.tool = "ExitPlanMode";
    // The always rule is set while the tool is still the plan, to show that a plan hides it. Under
    // Bash the same rule shows, and without a rule Bash hides it as well, so both conditions
    // matter.
    plan.always = "Bash(npm test:*)";
    EXPECT_FALSE(showsAlways(plan));
    EXPECT_EQ(allowTitle(plan.tool), "Approve plan");
    EXPECT_EQ(detailMaxHeight(plan.tool), 300);
    plan.tool = "Bash";
    EXPECT_TRUE(showsAlways(plan));
    plan.always.reset();
    EXPECT_FALSE(showsAlways(plan));
    EXPECT_EQ(terminalLabel(std::nullopt), "Answer in the terminal");
    EXPECT_EQ(terminalLabel(ClaudeHost{.bundleId = "claude-bg:1", .name = "a background session"}),
              "Answer in a background session");
    // A click 0.3 after the first moment is refused and one 0.5 after it is accepted.
    EXPECT_FALSE(clickAllowed(10.0, 10.3));
    EXPECT_TRUE(clickAllowed(10.0, 10.5));
}

// Qt draws a line break at each of these, so each one hides the rest of a detail further down.
TEST(BoardCardModel, TheHintCountsEveryBreakQtDrawsAndTheDrawnHeight) {
    // "\r\n" is a single break, so it gives 2 lines and not 3. Some literals are split before the
    // "b" because a hex escape swallows every hex digit that follows it, and "b" is one.
    const std::pair<std::string, int> cases[] = {
        {"a\nb", 2},
        {"a\rb", 2},
        {"a\r\nb", 2},
        {"a\xc2\x85"
         "b",
         2},
        {"a\xe2\x80\xa8"
         "b",
         2},
        {"a\xe2\x80\xa9"
         "b",
         2},
        {"a\xe2\x80\xaa"
         "b",
         1},  // an embedding is no break
        {"\n\n", 3},
    };
    for (const auto& [text, lines] : cases) EXPECT_EQ(detailLineCount(text), lines) << text;
    std::string padded = "ls -la";
    // Forty breaks make 41 lines, which puts the tail of the command far below what the box shows
    // at first.
    for (int i = 0; i < 40; ++i) padded += "\xe2\x80\xa8";
    EXPECT_EQ(longDetailHint(padded + "; echo tail"),
              "41 lines: scroll to read all of it before you answer.");
    // One long line wraps: taller than its box, it gets the hint with the lines as drawn.
    EXPECT_EQ(longDetailHint("x", 5, true), "5 lines: scroll to read all of it before you answer.");
    // The drawn count alone raises no hint: five drawn lines that fit their box need no scrolling.
    EXPECT_FALSE(longDetailHint("x", 5, false));
}

TEST(BoardCardModel, ACutDetailOffersNoAllow) {
    BoardApproval a;
    a.tool = "Bash";
    a.always = "Bash(ls:*)";
    a.detail = "ls";
    EXPECT_TRUE(offersAllow(a));
    EXPECT_TRUE(showsAlways(a));
    // The text is two characters over kDetailLimit, so shown() cuts it. Nobody can read the whole
    // command on the card then, and both Allow and the always choice go.
    a.detail = ApprovalWording::shown("ls" + std::string(ApprovalWording::kDetailLimit, 'x'));
    EXPECT_FALSE(offersAllow(a));
    EXPECT_FALSE(showsAlways(a));
    // The three bytes inside the name come out as one question mark, so they cannot change how the
    // name is drawn.
    EXPECT_EQ(approvalWhat("Ba\xe2\x80\xaesh"), "Wants to use Ba?sh");
}

TEST(BoardCardModel, QuestionPicks) {
    BoardQuestion q;
    q.ask.questions.resize(3);
    // Only the middle question takes several answers; the other two keep a single pick.
    q.ask.questions[1].multiSelect = true;
    auto picks = freshPicks(q);
    EXPECT_EQ(questionWhat(3), "Asks you 3 things");
    EXPECT_EQ(questionWhat(1), "Asks you");
    EXPECT_EQ(sendTitle(picks, 3), "Send, 0 of 3 answered");
    EXPECT_FALSE(canSend(picks, 3));
    pick(picks, 0, q.ask.questions[0], "A");
    // Picking the same label again on a single-choice question keeps it, and another label
    // replaces it, so "B" ends up alone.
    pick(picks, 0, q.ask.questions[0], "A");
    EXPECT_TRUE(isPicked(picks, 0, "A"));
    pick(picks, 0, q.ask.questions[0], "B");
    EXPECT_EQ(picks[0], std::vector<std::string>{"B"});
    pick(picks, 1, q.ask.questions[1], "X");
    pick(picks, 1, q.ask.questions[1], "Y");
    pick(picks, 2, q.ask.questions[2], "Z");
    EXPECT_TRUE(canSend(picks, 3));
    // On a multi-select question a second pick takes the label out again. With X and Y both gone,
    // question 1 has no answer and sending is blocked once more.
    pick(picks, 1, q.ask.questions[1], "X");
    pick(picks, 1, q.ask.questions[1], "Y");
    EXPECT_FALSE(canSend(picks, 3));
    pick(picks, 7, q.ask.questions[1], "X");  // outside the picks: ignored
    EXPECT_EQ(picks.size(), 3u);
}

TEST(BoardCardModel, CardHeightWritesOnlyRealChanges) {
    EXPECT_FALSE(writesCardHeight(212.3, 212.6));
    EXPECT_TRUE(writesCardHeight(212.3, 213.0));
    // A height of 0 is never a real change, however far it lies from the old one.
    EXPECT_FALSE(writesCardHeight(120, 0));
}

TEST(NoticeCardModel, ResultWordsAndLengths) {
    BoardFinished notice{"s", "proj", {}, {}, false, BoardTime{std::chrono::seconds(1)}};
    EXPECT_EQ(NoticeCardModel::result(notice, std::nullopt), "Replied.");
    notice.failed = true;
    EXPECT_EQ(NoticeCardModel::result(notice, std::nullopt), "Stopped on an error.");
    notice.line = "Could not run the tests";
    EXPECT_FALSE(NoticeCardModel::neutralWord(notice, std::nullopt));
    EXPECT_EQ(NoticeCardModel::tint(notice, std::nullopt), NoticeCardModel::Tint::Red);
    // The same line without the failed flag gets a neutral word and the soft tint, not green,
    // because its words tell of something that did not work.
    notice.failed = false;
    EXPECT_EQ(NoticeCardModel::neutralWord(notice, std::nullopt), "Replied");
    EXPECT_EQ(NoticeCardModel::tint(notice, std::nullopt), NoticeCardModel::Tint::Soft);
    notice.line = "All green";
    EXPECT_EQ(NoticeCardModel::tint(notice, std::nullopt), NoticeCardModel::Tint::Green);

    IslandNoticeSession session;
    session.displayName = "api";
    session.changedWords = "2 files changed";
    // The "claude-bg:" prefix wins over the host's name, so "Job" does not appear in the text.
    session.host = ClaudeHost{.bundleId = "claude-bg:7", .name = "Job"};
    EXPECT_EQ(NoticeCardModel::extra(notice, session), "2 files changed \u00b7 in the background");
    session.host = ClaudeHost{.bundleId = "org.gnome.Terminal", .name = "Terminal"};
    EXPECT_EQ(NoticeCardModel::extra(notice, session), "2 files changed \u00b7 in Terminal");
    EXPECT_FALSE(NoticeCardModel::extra(notice, std::nullopt));
    EXPECT_FALSE(NoticeCardModel::duration(session));
    session.turnStarted = 10;
    // The end lies before the start, and the length is held at 0.0 instead of going to -5.
    session.turnEnded = 5;
    EXPECT_EQ(NoticeCardModel::duration(session), 0.0);

    // 59.5 already reads as a minute, while minutes are cut and not rounded: 90 stays at 1 min,
    // and 7199, one second short of two hours, stays at 1 h 59 min.
    const std::pair<double, const char*> lengths[] = {{45, "45 s"},        {59.5, "1 min"},
                                                      {90, "1 min"},       {3600, "1 h"},
                                                      {3660, "1 h 1 min"}, {7199, "1 h 59 min"}};
    for (const auto& [seconds, text] : lengths) {
        EXPECT_EQ(NoticeCardModel::length(seconds), text);
    }
}

TEST(SessionDetailTexts, PureTexts) {
    using namespace SessionDetailTexts;
    EXPECT_EQ(subtitle(0), "Claude Code on this computer");
    EXPECT_EQ(subtitle(1), "1 open on this computer");
    EXPECT_EQ(subtitle(4), "4 open on this computer");
    // One moment serves all the calls below, so the 59 and 61 second cases cannot drift across the
    // minute.
    const auto now = std::chrono::system_clock::now();
    using std::chrono::seconds;
    EXPECT_EQ(ago(now - seconds(59), now), "now");
    EXPECT_EQ(ago(now - seconds(61), now), "1 min");
    EXPECT_EQ(ago(now - seconds(119 * 60), now), "1 h");
    EXPECT_EQ(ago(now + seconds(500), now), "now");
    EXPECT_EQ(ago(now - seconds(2 * 86400), now).size() >= 9, true);
    // Without the first flag, the id needs the shape of a UUID and the folder must be an absolute
    // path. With the flag set, neither matters.
    EXPECT_FALSE(canGo(false, "folder-id", "/work"));
    EXPECT_TRUE(canGo(false, "0f8fad5b-d9cb-469f-a165-70867728950e", "/work"));
    EXPECT_FALSE(canGo(false, "0f8fad5b-d9cb-469f-a165-70867728950e", "work"));
    EXPECT_TRUE(canGo(true, "x", ""));
    // rfind(prefix, 0) == 0 means "starts with"; the rest of the text depends on the time of the
    // run.
    EXPECT_EQ(footnote(1, now).rfind("1 step \u00b7 started ", 0), 0u);
    EXPECT_EQ(footnote(0, now).rfind("started ", 0), 0u);
    // The first separator splits the verb from its object. True drops the verb; false joins the
    // two, turning "Reads" into "Read" but leaving "Ponders" as it is. A later separator stays in
    // the text.
    EXPECT_EQ(words("Runs \u00b7 npm test", true), "npm test");
    EXPECT_EQ(words("Reads \u00b7 a.txt", false), "Read a.txt");
    EXPECT_EQ(words("Ponders \u00b7 x \u00b7 y", false), "Ponders x \u00b7 y");
    EXPECT_EQ(words("Alone", false), "Alone");
}

}  // namespace
}  // namespace velmor
