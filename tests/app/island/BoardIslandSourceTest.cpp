// The island over the real board and hook server: a relay stand-in sends requests to the socket,
// the island's controller opens on them, and the answers given through the island go back to the
// waiting relay.

#include <gtest/gtest.h>

#include "Velmor/core/FakeClock.h"
#include "Velmor/island/BoardCardModel.h"
#include "Velmor/island/BoardIslandSource.h"
#include "Velmor/island/IslandController.h"
#include "Velmor/island/IslandHomeModel.h"
#include "Velmor/island/IslandNeighbours.h"
#include "Velmor/island/VelmorIsland.h"
#include "shared/cards/CardFacts.h"
#include "tests/app/hookserver/HookFixture.h"
#include "tests/app/island/FakeIslandBoard.h"
#include "tests/app/island/QuietNeighbours.h"

namespace velmor::test {
namespace {

// Joins a real board and hook server to an island whose clock and window are fakes. Messages
// arrive through the socket or straight on the board, the source passes them on, and the
// controller moves the island. What the source hands outward lands in the vectors below for the
// tests to read.
class BoardIslandSourceTest : public HookFixture {
protected:
    void SetUp() override {
        HookFixture::SetUp();
        // The source is built from *board and *hook, so both have to exist before the next
        // statement.
        startHook();
        // The callbacks only record what they are given. hookOn reads the flag at each call, so a
        // test can flip it after the set-up. takeMeTo is left empty, so the source has to find its
        // own way to a session's host.
        source = std::make_unique<BoardIslandSource>(BoardIslandSource::Deps{
            .board = *board,
            .hook = *hook,
            .helperAnswer = [this](const std::string& id,
                                   CardChoice c) { helperAnswers.emplace_back(id, c); },
            .activate = [this](const ClaudeHost& h) { activated.push_back(h.name); },
            .takeMeTo = {},
            .hookOn = [this] { return hookInstalled; }});
        // Connected before the controller starts, so signals sent while it starts are counted too.
        // Tests therefore compare with an earlier reading and not with zero.
        QObject::connect(source.get(), &IslandBoard::cardsChanged, [this] { ++cardSignals; });
        island.setNotch(false, 80, 24);
        controller = std::make_unique<IslandController>(island, *source, neighbours, clock, window,
                                                        [](const std::string&) {});
        controller->start();
        settle();
    }
    void TearDown() override {
        // The controller was built on *source, and the source on *board and *hook, so they go in
        // the reverse order, before the base fixture takes down its own parts.
        controller.reset();
        source.reset();
        HookFixture::TearDown();
    }
    // The first pass delivers what is already queued, the step moves the fake clock by a quarter
    // of a second for whatever waits on it, and the second pass delivers what that step queued.
    // Real time does not pass here, so this cannot stand in for waiting on the socket.
    void settle() {
        QCoreApplication::processEvents();
        clock.advance(0.25);
        QCoreApplication::processEvents();
    }
    // Both parts are needed, since the mode and the view are separate states of the island.
    bool onCard() const { return island.mode() == IslandMode::Expanded && island.view() == IslandView::Card; }
    // One question with two options, of which only the first has a description, so the missing
    // field is covered too. A test that needs a second asker overwrites session_id in the returned
    // message.
    Json ask() {
        return msg("PreToolUse",
                   {{"velmor_kind", "ask_user_question"},
                    {"tool_name", "AskUserQuestion"},
                    {"tool_input",
                     {{"questions",
                       Json::array({{{"question", "Which colour?"},
                                     {"header", "Colour"},
                                     {"options", Json::array({{{"label", "Red"}, {"description", "warm"}},
                                                              {{"label", "Blue"}}})}}})}}}});
    }

    FakeClock clock;
    VelmorIsland island;
    IslandNeighbours neighbours{test::quietNeighbours()};
    FakeIslandWindow window;
    std::unique_ptr<BoardIslandSource> source;
    bool hookInstalled = false;
    std::unique_ptr<IslandController> controller;
    std::vector<std::pair<std::string, CardChoice>> helperAnswers;
    std::vector<std::string> activated;
    int cardSignals = 0;
};

TEST_F(BoardIslandSourceTest, ApprovalsOpenTheCardAndTheIslandsDecisionReachesTheRelay) {
    struct Case {
        HookAnswer answer;
        std::string reply;
    };
    // Both answers run the full round trip on the same fixture, so the second pass also shows that
    // the first left no card or entry behind.
    for (const Case& c : {Case{HookAnswer::Allow, "{\"permissionDecision\":\"allow\"}\n"},
                          Case{HookAnswer::Deny, "{\"permissionDecision\":\"deny\"}\n"}}) {
        SCOPED_TRACE(std::string(hookAnswerText(c.answer)));
        // The counter keeps growing across the two passes, so each compares with its own starting
        // value.
        const int before = cardSignals;
        int fd =
            request(permission("Bash", {{"command", "echo hi > out.txt"}}, "s1", {{"term_program", "tmux"}}));
        // The request crosses a real socket and needs real waiting; settle() afterwards lets the
        // island react to what has arrived.
        VELMOR_WAIT_TRUE(source->approval().has_value(), 3000);
        settle();
        EXPECT_TRUE(onCard());
        EXPECT_GT(cardSignals, before);
        const BoardApproval a = *source->approval();
        EXPECT_EQ(a.tool, "Bash");
        EXPECT_NE(a.detail.find("echo hi > out.txt"), std::string::npos);
        EXPECT_EQ(a.folder, "proj");
        EXPECT_EQ(a.waiting, 1);
        EXPECT_EQ(source->needsCount(), 1);
        EXPECT_TRUE(source->holdsCard());

        source->decide(c.answer, a.id);
        // The reply is one JSON line ending in a newline, after which the connection closes.
        // awaitClose returns all that came before the close, so an extra line would fail the
        // comparison.
        EXPECT_EQ(awaitClose(fd).data, c.reply);
        EXPECT_FALSE(source->approval());
        EXPECT_FALSE(hook->approvals().entries().size());
        // The source has dropped the approval already, but the island follows through signals and
        // the clock, so it needs a turn before the card is gone.
        settle();
        EXPECT_FALSE(onCard());
    }
    // A stale id (the card changed under the click) answers nothing.
    int fd = request(permission("Bash", {{"command", "ls"}}));
    VELMOR_WAIT_TRUE(source->approval().has_value(), 3000);
    source->decide(HookAnswer::Allow, "not-the-head");
    EXPECT_TRUE(source->approval().has_value());
    // "terminal" closes the wait without a reply, so Claude Code asks in its own terminal.
    source->decide(HookAnswer::Terminal, source->approval()->id);
    Received r = awaitClose(fd);
    EXPECT_TRUE(r.closed && r.data.empty()) << r.data;
}

// Two sessions ask at once, one for a permission and one a question: the approval card shows
// first, and its count says that something else waits behind it.
TEST_F(BoardIslandSourceTest, AQuestionWaitingBehindAnApprovalCountsOnItsCard) {
    int allowFd = request(permission("Bash", {{"command", "ls"}}, "s1"));
    VELMOR_WAIT_TRUE(source->approval().has_value(), 3000);
    // The card counts itself, so a lone approval gives 1; the question from session s2 raises it
    // to 2.
    EXPECT_EQ(source->approval()->waiting, 1);
    Json question = ask();
    question["session_id"] = "s2";
    int askFd = request(question);
    VELMOR_WAIT_TRUE(source->question().has_value(), 3000);
    ASSERT_TRUE(source->approval().has_value());
    EXPECT_EQ(source->approval()->waiting, 2);
    EXPECT_EQ(BoardCardModel::approvalTrailing(source->approval()->waiting), "2 waiting");

    source->decide(HookAnswer::Allow, source->approval()->id);
    EXPECT_EQ(awaitClose(allowFd).data, "{\"permissionDecision\":\"allow\"}\n");
    EXPECT_TRUE(source->question().has_value());  // now in front
    // Ends the second wait as well, so that relay's connection closes within the test.
    source->closeQuestion();
    EXPECT_TRUE(awaitClose(askFd).closed);
}

TEST_F(BoardIslandSourceTest, QuestionsShowTheirOptionsAndTheAnswerOrTheCloseReachesTheRelay) {
    int fd = request(ask());
    VELMOR_WAIT_TRUE(source->question().has_value(), 3000);
    settle();
    EXPECT_TRUE(onCard());
    const BoardQuestion q = *source->question();
    ASSERT_EQ(q.ask.questions.size(), 1u);
    EXPECT_EQ(q.ask.questions[0].question, "Which colour?");
    EXPECT_EQ(q.ask.questions[0].header, "Colour");
    ASSERT_EQ(q.ask.questions[0].options.size(), 2u);
    EXPECT_EQ(q.ask.questions[0].options[0].label, "Red");
    EXPECT_EQ(q.ask.questions[0].options[0].description, "warm");
    EXPECT_EQ(q.ask.questions[0].options[1].label, "Blue");
    EXPECT_EQ(source->needsCount(), 1);

    // The outer list has one entry for each question, in order, and the inner list holds the
    // labels picked for it. Here that is one question with the single pick "Blue".
    source->answer({{"Blue"}});
    Received r = awaitClose(fd);
    ASSERT_FALSE(r.data.empty());
    // The reply names the question by its text and not by its position. It is parsed before
    // comparing, so the order of keys and the spacing play no part.
    EXPECT_EQ(Json::parse(r.data),
              (Json{{"permissionDecision", "answer"}, {"answers", {{"Which colour?", "Blue"}}}}));
    EXPECT_FALSE(source->question());

    // Closed from the island: no reply, so Claude Code asks in its terminal.
    fd = request(ask());
    VELMOR_WAIT_TRUE(source->question().has_value(), 3000);
    source->closeQuestion();
    r = awaitClose(fd);
    EXPECT_TRUE(r.closed && r.data.empty());
    EXPECT_FALSE(source->question());
}

TEST_F(BoardIslandSourceTest, HelperCardsCarryTheLinksWordingAndAnswerThroughTheLink) {
    CardFacts facts;
    facts.id = "c1";
    facts.session = "s1";
    facts.folder = "/w/proj";
    facts.tool = "Bash";
    facts.detail = "rm -rf build";
    facts.choices = {CardChoice::Once, CardChoice::No};
    CardFacts bare;
    bare.id = "bare";
    // The cards go straight onto the board, without the hook. "c1" is expected first, as in this
    // list, although "bare" would sort ahead of it by id.
    board->setCards({{facts.id, facts}, {bare.id, bare}});
    settle();
    EXPECT_TRUE(onCard());
    const auto cards = source->cards();
    ASSERT_EQ(cards.size(), 2u);
    EXPECT_EQ(cards[0].id, "c1");
    EXPECT_FALSE(cards[0].title.empty());
    EXPECT_EQ(cards[0].detail, "rm -rf build");
    ASSERT_EQ(cards[0].choices.size(), 2u);
    EXPECT_EQ(cards[0].choices[0].choice, CardChoice::Once);
    EXPECT_FALSE(cards[0].choices[0].label.empty());
    // A card that offers no choice can still be refused.
    ASSERT_EQ(cards[1].choices.size(), 1u);
    EXPECT_EQ(cards[1].choices[0].choice, CardChoice::No);
    // Both cards need an answer, so the one without choices of its own counts as well.
    EXPECT_EQ(source->needsCount(), 2);

    // This answer leaves through the helperAnswer callback and not through the hook's socket, so
    // the recorded pair is the whole result to check.
    source->answerHelperCard("c1", CardChoice::Once);
    ASSERT_EQ(helperAnswers.size(), 1u);
    EXPECT_EQ(helperAnswers[0], (std::pair<std::string, CardChoice>{"c1", CardChoice::Once}));
}

TEST_F(BoardIslandSourceTest, FinishedNoticeIsDroppedOnlyByItsOwnMomentAndHostsComeForward) {
    fire(msg("UserPromptSubmit", {{"prompt", "Tidy up"}, {"term_program", "tmux"}}));
    fire(msg("Stop", {{"last_assistant_message", "All tidy now."}, {"term_program", "tmux"}}));
    // The finished notice comes from the Stop message, so both messages must be recorded before
    // the source is read.
    ASSERT_TRUE(waitRecorded(2));
    ASSERT_TRUE(source->finished().has_value());
    EXPECT_TRUE(source->heard());
    const BoardFinished f = *source->finished();
    EXPECT_EQ(f.sessionId, "s1");
    const auto session = source->noticeSession("s1");
    ASSERT_TRUE(session.has_value());
    EXPECT_EQ(session->displayName, f.name);
    ASSERT_EQ(source->orderedSessions().size(), 1u);
    EXPECT_EQ(source->orderedSessions()[0].status, SessionStatus::Finished);
    EXPECT_FALSE(source->orderedSessions()[0].headline.empty());
    // A row is named by the session's title or folder, never by the prompt: two projects differ.
    EXPECT_NE(source->orderedSessions()[0].name, "Tidy up");
    // The headline has to begin with the row's name, which rfind at position 0 checks.
    EXPECT_EQ(source->orderedSessions()[0].headline.rfind(source->orderedSessions()[0].name, 0), 0u);

    // A moment one second too early leaves the notice standing, so a late dismissal meant for an
    // older notice cannot remove a newer one.
    source->dismissFinished(f.at - std::chrono::seconds(1));
    EXPECT_TRUE(source->finished().has_value());
    source->dismissFinished(f.at);
    EXPECT_FALSE(source->finished().has_value());

    // The host is optional, so these checks run only when the notice carries one. The direct call
    // and the call by session id then record the same host, one entry each.
    if (f.host) {
        source->activateHost(*f.host);
        source->takeMeTo("s1");
        EXPECT_EQ(activated, (std::vector<std::string>{f.host->name, f.host->name}));
    }
    // With no terminal to bring forward, a note says so instead of nothing happening.
    source->takeMeTo("nobody");
    EXPECT_EQ(board->note(), std::string(BoardIslandSource::kNoTerminalNote));
    source->activateHost(ClaudeHost{.bundleId = "nowhere", .name = "Nowhere"});
    // If the notice had a host, two names are recorded by now, and this unknown host must not add
    // a third.
    EXPECT_LE(activated.size(), 2u);
}

TEST_F(BoardIslandSourceTest, ABurstWithinOneTurnWakesTheIslandOnceWithItsLastState) {
    int changes = 0;
    QObject::connect(source.get(), &IslandBoard::changed, [&] { ++changes; });
    // Delivers what is still pending, so the two readings below start from a quiet source.
    settle();
    const int cardsBefore = cardSignals, changesBefore = changes;
    // Fifty finished turns and a note reach the board within one turn of the event loop.
    for (int i = 0; i < 50; ++i) {
        const std::string id = "b" + std::to_string(i);
        // Each turn is stamped one millisecond after the last, which makes b49 the newest and b48
        // the next.
        now += std::chrono::milliseconds(1);
        // Recording directly on the board skips the socket, so the event loop gets no turn between
        // the messages and the burst stays in one piece.
        board->record(parsed(msg("UserPromptSubmit", {{"prompt", "go"}}, id)));
        board->record(parsed(msg("Stop", {{"last_assistant_message", "Reply " + id + "."}}, id)));
    }
    board->showNote("All read.");
    // After 101 calls on the board nothing has been announced yet; the signals wait for the event
    // loop. Sending them at once would wake the island again and again with states already out of
    // date.
    EXPECT_EQ(cardSignals, cardsBefore);
    EXPECT_EQ(changes, changesBefore);
    QCoreApplication::processEvents();
    EXPECT_EQ(cardSignals, cardsBefore + 1);
    EXPECT_EQ(changes, changesBefore + 1);
    EXPECT_EQ(source->finished()->sessionId, "b49");
    EXPECT_EQ(source->note(), "All read.");
    const auto rows = source->newestLiveSessions(2);
    ASSERT_EQ(rows.size(), 2u);
    // The rows come newest first, so the last turn of the burst leads.
    EXPECT_EQ(rows[0].finalLine, "Reply b49.");
    // Sessions changes alone announce `changed` but not the cards.
    board->record(parsed(msg("SessionEnd", {}, "b49")));
    QCoreApplication::processEvents();
    EXPECT_EQ(cardSignals, cardsBefore + 1);
    // One more than after the burst: the ended session changes the list of sessions but no card.
    // With b49 gone from the live ones, b48 moves to the front.
    EXPECT_EQ(changes, changesBefore + 2);
    EXPECT_EQ(source->newestLiveSessions(1)[0].id, "b48");
}

// With the hook installed and nothing heard yet this launch, the home speaks of no session open,
// not of a hook still to turn on.
TEST_F(BoardIslandSourceTest, AnInstalledHookCountsAsHeardForTheHomeLine) {
    EXPECT_FALSE(source->heard());
    EXPECT_EQ(IslandHomeModel::emptySessions(source->heard()).rfind("Claude Code sessions show here", 0), 0u);
    // Flipping the flag is enough, with no signal or rebuild, because heard() asks the hookOn
    // callback.
    hookInstalled = true;
    EXPECT_TRUE(source->heard());
    EXPECT_EQ(IslandHomeModel::emptySessions(source->heard()), "No Claude Code session is open.");
}

}  // namespace
}  // namespace velmor::test
