/*
 * Follows the finished notice, the short notes and the late reply summaries of a board through
 * their timers. The fixture shortens the lifetimes and swaps the summary engine for one that just
 * stores each request, so a test decides when, and in which order, summaries arrive. Notices are
 * told apart by their time and notes by their text, which decides what a late timer may clear.
 */
#include "tests/app/board/BoardFixture.h"

using namespace velmor;
using namespace velmor::test;

namespace {

// Long enough, and without a lead sentence, so that the board asks the engine for a summary;
// shorter replies or ones with a lead never get that far.
const std::string kNoLead = "- first a list item that has no lead sentence at all\n" + std::string(200, 'z');

}  // namespace

class BoardNoticeTest : public BoardFixture {
protected:
    // The base builds a board with default lifetimes first, and makeBoard then replaces it with
    // one that uses the settings below.
    void SetUp() override {
        BoardFixture::SetUp();
        VelmorBoard::Deps o;
        o.noticeLife = std::chrono::milliseconds(120);
        o.noticeRecheck = std::chrono::milliseconds(40);
        o.noteLife = std::chrono::milliseconds(300);
        o.summaryTimeLimit = std::chrono::milliseconds(1000);
        // Nothing is answered here. The callback at index i in `pending` belongs to the i-th
        // request, and calling it later plays the engine finishing.
        o.summaryEngine = [this](const std::string& reply,
                                 std::function<void(std::optional<std::string>)> done) {
            asked.push_back(reply);
            pending.push_back(std::move(done));
        };
        makeBoard(o);
    }
    // Moves the date before both events, so successive notices get different times, by which they
    // are later told apart. The timers stand still, so no lifetime runs down in here.
    void finishTurn(const std::string& session, const std::string& reply) {
        now += std::chrono::seconds(1);
        rec("UserPromptSubmit", {{"prompt", "Do the thing"}}, session);
        now += std::chrono::seconds(1);
        rec("Stop", {{"last_assistant_message", reply}}, session);
    }

    std::vector<std::string> asked;
    std::vector<std::function<void(std::optional<std::string>)>> pending;
};

TEST_F(BoardNoticeTest, NoticeLivesItsTimeUnlessHeld) {
    finishTurn("s1", "Short reply.");
    ASSERT_TRUE(board->finished());
    BoardTime first = board->finished()->at;
    finishTurn("s2", "Another reply.");
    BoardTime second = board->finished()->at;
    EXPECT_NE(first, second);
    board->noticeTimeUp(first);  // a stale timer
    EXPECT_TRUE(board->finished());
    // The time names the first notice, which the second has already replaced, so nothing is
    // dismissed.
    board->dismissFinished(first);
    EXPECT_EQ(board->finished()->sessionId, "s2");

    board->setNoticeHeld(true);
    // The life ends at 120 ms, but the held notice is looked at again each 40 ms: at 160, 200 and
    // then 240. Released at 200, it therefore stays through 239 and goes at 240.
    timers.advance(0.2);
    EXPECT_TRUE(board->finished());  // held past its time
    board->setNoticeHeld(false);
    timers.advance(0.039);
    EXPECT_TRUE(board->finished());  // until the next recheck
    timers.advance(0.001);
    EXPECT_FALSE(board->finished());

    finishTurn("s1", "Third reply.");
    board->setNoticeHeld(true);
    finishTurn("s2", "Fourth reply.");
    EXPECT_FALSE(board->noticeHeld());  // a new notice starts unheld
    board->dismissFinished(board->finished()->at);
    EXPECT_FALSE(board->finished());
}

TEST_F(BoardNoticeTest, NotesClearThemselves) {
    board->showNote("Answered in kitty.");
    timers.advance(0.1);
    board->showNote("Answered in kitty.");
    // The first note's timer clears the same text early.
    timers.advance(0.199);
    // The first note appeared at 0 and the second at 100 ms. At 299 the text still stands, and at
    // 300 the first timer finds its own text and clears it, although the second note's life would
    // run to 400.
    EXPECT_TRUE(board->note());
    timers.advance(0.001);
    EXPECT_FALSE(board->note());

    board->showNote("one");
    timers.advance(0.1);
    board->showNote("two");
    // "one"'s timer leaves "two" alone; "two" goes after its own life.
    timers.advance(0.2);
    // Counted from "one", its timer falls due at 300 ms, finds another text and does nothing;
    // "two" appeared at 100 and so lasts until 400.
    EXPECT_EQ(board->note(), std::optional<std::string>("two"));
    timers.advance(0.099);
    EXPECT_TRUE(board->note());
    timers.advance(0.001);
    EXPECT_FALSE(board->note());
}

TEST_F(BoardNoticeTest, TimersOfAGoneBoardDoNothing) {
    finishTurn("s1", kNoLead);
    board->showNote("Answered in kitty.");
    // The timers outlive the board, so their callbacks must notice that it is gone before they
    // touch it.
    board.reset();
    timers.advance(5);  // notice, note and summary limit fall due with no board
    EXPECT_EQ(timers.pending(), 0u);
}

TEST_F(BoardNoticeTest, SpeakerHeadline) {
    EXPECT_EQ(VelmorBoard::speaker("proj", std::nullopt, false), "proj finished");
    EXPECT_EQ(VelmorBoard::speaker("proj", ClaudeHost::of("kitty", ""), false), "proj \u00b7 kitty finished");
    EXPECT_EQ(VelmorBoard::speaker("job", ClaudeHost::background("0123abcd"), true),
              "job \u00b7 background stopped on an error");
}

TEST_F(BoardNoticeTest, SummaryLandsOnlyInTheNoticeItWasMadeFor) {
    finishTurn("s1", kNoLead);
    ASSERT_EQ(pending.size(), 1u);
    pending[0]("The list was updated.");
    EXPECT_EQ(s("s1").finalLine, "The list was updated.");
    EXPECT_EQ(board->finished()->line, "The list was updated.");

    // A reply with a lead, or a short one, is never sent to the engine.
    finishTurn("s1", "Moved the settings page to its own file.\n" + std::string(200, 'z'));
    finishTurn("s1", "tiny");
    EXPECT_EQ(pending.size(), 1u);

    // Same reply twice: the first turn's late summary must not rewrite the second turn's notice.
    finishTurn("s1", kNoLead);
    finishTurn("s1", kNoLead);
    // Requests so far are index 0 for the first turn and 1 and 2 for the two equal replies; the
    // two turns between them asked for nothing. Matching by session and reply text alone would let
    // index 1 into the second turn's notice.
    ASSERT_EQ(pending.size(), 3u);
    pending[1]("First turn summary.");
    EXPECT_NE(board->finished()->line, std::optional<std::string>("First turn summary."));

    // Another session's notice is left alone, while the session's own line still changes.
    finishTurn("s2", kNoLead);
    // This short reply takes over the notice without a request, so index 3 is still the one for
    // s2.
    finishTurn("s3", "Other session finished this.");
    pending[3]("Summary of s2.");
    EXPECT_EQ(s("s2").finalLine, "Summary of s2.");
    EXPECT_EQ(board->finished()->sessionId, "s3");
    EXPECT_EQ(board->finished()->line, "Other session finished this.");
}

TEST_F(BoardNoticeTest, SummaryIsDroppedWhenTheSessionMovedOnOrTimeRanOut) {
    finishTurn("s1", kNoLead);
    // The new prompt puts the session back to work, and a summary of the turn before must not show
    // up as its result.
    rec("UserPromptSubmit", {{"prompt", "next"}}, "s1");
    pending[0]("Too late.");
    EXPECT_EQ(s("s1").status, SessionStatus::Working);
    EXPECT_FALSE(s("s1").finalLine);

    finishTurn("s2", kNoLead);
    // One millisecond short of the 1000 ms limit, a summary is still taken.
    timers.advance(0.999);
    pending[1]("Just in time.");
    EXPECT_EQ(s("s2").finalLine, "Just in time.");

    finishTurn("s3", kNoLead);
    // The line that stands before the summary is kept for comparison, as the late call must leave
    // it unchanged.
    const std::optional<std::string> before = s("s3").finalLine;
    timers.advance(1);  // the time limit
    pending[2]("Way too late.");
    EXPECT_EQ(s("s3").finalLine, before);
}
