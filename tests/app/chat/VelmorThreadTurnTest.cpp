// A turn's life on the thread: the record handed to the helper, the streamed events, the end, the
// queue, stopping, refusal and the lost link.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

#include "Velmor/link/VelmorHelperLink.h"
#include "shared/text/SecretMask.h"
#include "tests/app/chat/ChatFixture.h"

namespace velmor {
namespace {

using N = VelmorNote;
using State = VelmorChatMessage::State;

class Turn : public ::testing::Test, protected test::ChatFixture {
protected:
    void SetUp() override { thread->appear(); }
};

TEST_F(Turn, AHelloStreamsInBatchesEndsDoneAndTheDayTakesItsLinesOver) {
    thread->send("hello", {}, false);
    ASSERT_EQ(link.turns.size(), 1u);
    const auto& record = link.turns[0];
    EXPECT_EQ(record["talk"], talk());
    EXPECT_EQ(record["text"], "hello");
    EXPECT_EQ(record["life"], "home");
    EXPECT_EQ(record["data"], *top + "/data");
    EXPECT_FALSE(record.contains("talkOnly"));
    EXPECT_TRUE(thread->running());
    EXPECT_TRUE(composer.running());
    EXPECT_TRUE(logged("Velmor thread: send (0 screenshot(s))"));
    EXPECT_TRUE(logged("Velmor thread: a turn to your own agent (talking)"));

    event("thinking", {{"text", "hmm"}});
    EXPECT_EQ(thread->live()->status, "Thinking\u2026");
    // The first text after a quiet spell shows at once, the next two together 50 ms later.
    event("text", {{"text", "Hel"}});
    EXPECT_EQ(thread->live()->reply->text, "Hel");
    EXPECT_FALSE(thread->live()->status);
    clock.advance(0.01);
    event("text", {{"text", "lo"}});
    clock.advance(0.01);
    event("text", {{"text", "!"}});
    EXPECT_EQ(thread->live()->reply->text, "Hel");
    clock.advance(0.03);
    EXPECT_EQ(thread->live()->reply->text, "Hello!");
    EXPECT_EQ(thread->live()->reply->thinking, "hmm");

    // An event of another turn is dropped.
    event("text", {{"turn", "another"}, {"text", "x"}});
    event("kept", {{"line", "Your AI goes on from the words kept so far."}});
    clock.advance(1);

    const std::string turn = lastTurn();
    auto user = test::line("agent-u", "user", "hello", "agent");
    auto reply = test::line("agent-r", "velmor", "Hello!", "agent", std::string("agent-u"));
    runner.days[today()] = {user, reply};
    event("ended", {{"reason", "done"}, {"text", "Hello!"}});
    EXPECT_FALSE(thread->running());
    EXPECT_FALSE(composer.running());
    // Both lines were found in the day: the live rows are gone, the card stands after the user's line.
    EXPECT_FALSE(thread->live());
    ASSERT_EQ(thread->days().size(), 1u);
    EXPECT_EQ(thread->days()[0].entries.size(), 2u);
    ASSERT_EQ(thread->notes().size(), 1u);
    EXPECT_EQ(thread->notes()[0].after, "agent-u");
}

TEST_F(Turn, StepsStatusAndTheirEndsAtTheTurnsEnd) {
    thread->send("look", {}, false);
    const nlohmann::json read = {{"id", "s1"}, {"kind", "read"}, {"tool", "Read"}, {"target", "notes.md"}};
    const nlohmann::json run = {{"id", "s2"}, {"kind", "command"}, {"tool", "Bash"}, {"target", "ls -la"}};
    event("step", {{"step", read}});
    event("step", {{"step", read}});
    event("stepEnd", {{"step", {{"id", "nope"}, {"kind", "read"}, {"tool", "Read"}, {"target", ""}}}});
    event("step", {{"step", run}});
    EXPECT_EQ(thread->live()->status, "Running ls\u2026");
    event("stepEnd", {{"step", read}, {"failed", true}});
    auto steps = *thread->live()->reply->steps;
    ASSERT_EQ(steps.size(), 2u);
    EXPECT_EQ(steps[0].text, "Read notes.md");
    EXPECT_TRUE(steps[0].failed);
    EXPECT_EQ(steps[1].kind, VelmorToolKind::Run);

    runner.holdRecords = true;  // keep the live record as settled
    event("ended", {{"reason", "stopped"}, {"text", "partial"}});
    const auto& r = *thread->live()->reply;
    EXPECT_EQ(r.state, State::Stopped);
    EXPECT_EQ(r.note, "Stopped.");
    EXPECT_EQ(r.text, "partial");
    EXPECT_TRUE((*r.steps)[1].ended);
    EXPECT_TRUE((*r.steps)[1].failed);
}

// A step held for the person's OK says so with the whole command, redirect and all; once the
// card is answered it reads as running again.
TEST_F(Turn, AStepWaitingOnAHelperCardSaysWhatItWaitsFor) {
    thread->send("run it", {}, false);
    const nlohmann::json run = {{"id", "s1"}, {"kind", "command"}, {"tool", "Bash"}, {"target", "echo"}};
    CardFacts card;
    card.id = "c1";
    card.tool = "Bash";
    card.detail = "echo chat-was-here > chat.txt";
    event("step", {{"step", run}});
    EXPECT_EQ(thread->live()->status, "Running echo\u2026");
    thread->helperCards({card});
    EXPECT_EQ(thread->live()->status, "Waiting for your OK: echo chat-was-here > chat.txt");
    thread->helperCards({});
    EXPECT_EQ(thread->live()->status, "Running echo\u2026");

    // A card already open when the step comes; a card about another tool is not this step's.
    CardFacts other = card;
    other.tool = "WebFetch";
    thread->helperCards({other, card});
    event("step", {{"step", {{"id", "s2"}, {"kind", "command"}, {"tool", "Bash"}, {"target", "echo"}}}});
    EXPECT_EQ(thread->live()->status, "Waiting for your OK: echo chat-was-here > chat.txt");
    thread->helperCards({other});
    EXPECT_EQ(thread->live()->status, "Running echo\u2026");
}

TEST_F(Turn, TheLiveRowsClearWhenALaterRefreshOvertakesTheTurnsOwn) {
    thread->send("hello", {}, false);
    event("text", {{"text", "Hello!"}});
    clock.advance(1);
    runner.holdRecords = true;
    event("ended", {{"reason", "done"}, {"text", "Hello!"}});
    // A keep's answer asks for today again while the turn's own read is still on its way.
    thread->reloadToday();
    ASSERT_EQ(runner.heldRecords.size(), 2u);
    runner.days[today()] = {test::line("agent-u", "user", "hello", "agent"),
                            test::line("agent-r", "velmor", "Hello!", "agent", std::string("agent-u"))};
    runner.heldRecords[0].second({runner.days[today()], std::nullopt});
    EXPECT_TRUE(thread->live());  // the older read is not taken, so nothing to anchor yet
    runner.heldRecords[1].second({runner.days[today()], std::nullopt});
    EXPECT_FALSE(thread->live());
    ASSERT_EQ(thread->days().size(), 1u);
    EXPECT_EQ(thread->days()[0].entries.size(), 2u);
}

TEST_F(Turn, EndReasonsSettleTheReply) {
    struct Case {
        std::optional<std::string> reason, line;
        State state;
        std::string text;
        std::optional<std::string> note;
    } cases[] = {
        {std::nullopt, std::nullopt, State::Done, "part", std::nullopt},
        {"brake", std::nullopt, State::Done, "part", std::nullopt},
        {"brake", "Spent enough today.", State::Done, "part", "Spent enough today."},
        {"failed", std::nullopt, State::Failed, "part",
         "I couldn't finish that. Your next message goes on from here."},
        {"failed", "It broke.", State::Failed, "", "It broke."},
    };
    runner.holdRecords = true;
    for (const auto& c : cases) {
        thread->send("go", {}, false);
        event("text", {{"text", "part"}});
        nlohmann::json end = nlohmann::json::object();
        if (c.reason) end["reason"] = *c.reason;
        if (c.line) end["line"] = *c.line;
        event("ended", end);
        const auto& r = *thread->live()->reply;
        EXPECT_EQ(r.state, c.state) << c.reason.value_or("(none)");
        EXPECT_EQ(r.text, c.text) << c.reason.value_or("(none)");
        EXPECT_EQ(r.note, c.note) << c.reason.value_or("(none)");
        clock.advance(1);
    }
}

TEST_F(Turn, ARefusedTurnGivesTheWordsThePicturesAndTheQueueBack) {
    const std::string pic = dir.path() + "/pic.png";
    std::ofstream(pic) << "png";
    link.turnAnswer.reset();  // hold the answer
    composer.setDraft("later words");
    thread->send("first", {pic}, false);
    // The helper is handed private copies, not the person's files.
    auto images = link.turns[0]["images"].get<std::vector<std::string>>();
    ASSERT_EQ(images.size(), 1u);
    EXPECT_NE(images[0], pic);
    EXPECT_EQ(images[0].rfind(dir.path() + "/cache/chat-images/", 0), 0u);
    EXPECT_TRUE(std::filesystem::exists(images[0]));
    EXPECT_TRUE(logged("Velmor thread: send (1 screenshot(s))"));
    thread->queue("second", {});
    link.turnReplies[0](std::string("The helper says no."));
    EXPECT_FALSE(thread->running());
    // The bubble stays, with its pictures, marked with why; no reply row says it again.
    ASSERT_TRUE(thread->live()->user);
    EXPECT_EQ(thread->live()->user->state, State::Failed);
    EXPECT_EQ(thread->live()->user->note, "The helper says no.");
    EXPECT_EQ(thread->live()->user->text, "first");
    EXPECT_EQ(thread->live()->user->images, std::vector<std::string>{pic});
    EXPECT_FALSE(thread->live()->reply);
    EXPECT_EQ(composer.draft(), "first\nsecond\nlater words");
    EXPECT_EQ(composer.attachments(), std::vector<std::string>{pic});
    EXPECT_FALSE(thread->queued());
    // The copies go with the turn.
    EXPECT_FALSE(std::filesystem::exists(images[0]));
}

// A refused message stays a bubble of its own unless the helper kept its words before it refused:
// then the day shows them (and why) and the bubble gives way. Words kept earlier in the day, the
// same or masked, are not this message.
TEST_F(Turn, ARefusedMessageStaysUnlessTheDayKeptItDuringTheTurn) {
    const std::string words = "my key is sk-ant-api03-abcdefghijklmnopqrstuvwxyz0123456789";
    const std::string masked = SecretMask::mask(words).text;
    ASSERT_NE(masked, words);
    const auto earlier = test::line("agent-u0", "user", masked, "agent");
    const auto keptNow = test::line("agent-u1", "user", masked, "agent");
    const auto notSent =
        test::line("agent-r1", "velmor", "(Velmor did not send this message: Limit.)", "agent");
    const struct {
        const char* name;
        std::vector<VelmorEntry> before, after;
        bool stays;
    } cases[] = {
        {"never kept", {}, {}, true},
        {"kept earlier only", {earlier}, {earlier}, true},
        {"kept during the turn", {earlier}, {earlier, keptNow, notSent}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        link.turnAnswer.reset();
        link.turnReplies.clear();
        runner.days[today()] = c.before;
        thread->reloadToday();
        thread->send(words, {}, false);
        runner.days[today()] = c.after;
        link.turnReplies.at(0)(std::string("Limit."));
        EXPECT_FALSE(thread->running());
        EXPECT_EQ(thread->liveUser().has_value(), c.stays);
        if (c.stays) {
            EXPECT_EQ(thread->liveUser()->note, "Limit.");
            EXPECT_EQ(thread->liveUser()->state, State::Failed);
        } else {
            EXPECT_FALSE(thread->live());
        }
        EXPECT_EQ(composer.draft(), words);
        composer.setDraft("");
        clock.advance(1);
    }
}

// The bubble sent again, by "Try again" or with the words given back from the composer, is the
// same bubble no longer marked, and its words go once: out of the composer unless changed there.
TEST_F(Turn, ANotSentMessageGoesAgainAsTheSameBubbleOnce) {
    const std::string pic = dir.path() + "/pic.png";
    std::ofstream(pic) << "png";
    const struct {
        const char* name;
        std::optional<std::string> draft;  // the composer's words when it goes again; none: as given back
        bool fromComposer;
        std::string sent, left;
        std::vector<std::string> attachmentsLeft;
    } cases[] = {
        {"try again, the draft as given back", std::nullopt, false, "the list", "", {}},
        {"try again, words typed after them", "the list\nand more", false, "the list", "and more", {}},
        {"try again, the draft changed", "the list, changed", false, "the list", "the list, changed", {}},
        {"the composer, as given back", std::nullopt, true, "the list", "", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        link.turns.clear();
        link.turnAnswer = std::optional<std::string>("Velmor could not save this message: the disk is full.");
        thread->send("the list", {pic}, false);
        ASSERT_TRUE(thread->liveUser());
        const std::string id = thread->liveUser()->id;
        EXPECT_EQ(composer.draft(), "the list");
        EXPECT_EQ(composer.attachments(), std::vector<std::string>{pic});
        if (c.draft) composer.setDraft(*c.draft);
        link.turnAnswer = std::optional<std::string>{};
        if (c.fromComposer)
            composer.send(false);
        else
            thread->sendAgain();
        ASSERT_EQ(link.turns.size(), 2u);
        EXPECT_EQ(link.turns[1]["text"], c.sent);
        EXPECT_EQ(link.turns[1]["images"].size(), 1u);
        EXPECT_TRUE(thread->running());
        ASSERT_TRUE(thread->liveUser());
        EXPECT_EQ(thread->liveUser()->id, id);
        EXPECT_EQ(thread->liveUser()->state, State::Done);
        EXPECT_FALSE(thread->liveUser()->note);
        EXPECT_EQ(composer.draft(), c.left);
        EXPECT_EQ(composer.attachments(), c.attachmentsLeft);
        // A message that is not marked does not go again.
        thread->sendAgain();
        EXPECT_EQ(link.turns.size(), 2u);
        event("ended", {{"reason", "done"}});
        composer.setDraft("");
        composer.setAttachments({});
        clock.advance(1);
    }
}

TEST_F(Turn, QueuedMessagesJoinCapTheirPicturesAndGoOutAfterTheEnd) {
    thread->send("one", {}, false);
    // Pictures that are there to be copied when the queued message goes.
    const std::string a = dir.path() + "/a.png", b = dir.path() + "/b.png";
    std::ofstream(a) << "a";
    std::ofstream(b) << "b";
    std::vector<std::string> five(5, a), four(4, b);
    thread->queue("two", five);
    thread->queue("three", four);
    ASSERT_TRUE(thread->queued());
    EXPECT_EQ(thread->queued()->text, "two\nthree");
    EXPECT_EQ(thread->queued()->images.size(), 8u);
    EXPECT_EQ(composer.problem(), "Velmor keeps at most 8 pictures for one message; 1 were left out.");
    thread->send("ignored while running", {}, false);
    EXPECT_EQ(link.turns.size(), 1u);

    // Send now stops the taken turn; the queued message goes once the helper ends it.
    const std::string stopped = lastTurn();
    thread->sendQueuedNow();
    ASSERT_EQ(link.stops.size(), 1u);
    EXPECT_EQ(link.stops[0].first, talk());
    EXPECT_EQ(link.turns.size(), 1u);
    event("ended", {{"turn", stopped}, {"reason", "stopped"}});
    ASSERT_EQ(link.turns.size(), 2u);
    EXPECT_EQ(link.turns[1]["text"], "two\nthree");
    EXPECT_TRUE(thread->live()->queued);
    EXPECT_FALSE(thread->queued());
}

TEST_F(Turn, StopBeforeTheHelperTookItEndsAtOnceAndStopsItWhenTaken) {
    link.turnAnswer.reset();
    thread->send("wait", {}, false);
    const auto turn = lastTurn();
    thread->stop();
    EXPECT_FALSE(thread->running());
    EXPECT_EQ(thread->live()->reply->state, State::Stopped);
    EXPECT_TRUE(link.stops.empty());
    link.turnReplies[0](std::nullopt);  // the helper takes it after all
    ASSERT_EQ(link.stops.size(), 1u);
    EXPECT_EQ(link.stops[0], std::make_pair(talk(), false));
    // Its events are not ours any more.
    event("text", {{"turn", turn}, {"text", "late"}});
    EXPECT_EQ(thread->live()->reply->text, "");
}

TEST_F(Turn, ALinkThatNeverPairsRefusesAfterItsWaitAndAStopWhilePairingSendsNothing) {
    link.kind = HelperLinkState::Kind::Off;
    // The real link answers for itself when it is still not paired.
    link.turnAnswer = std::optional<std::string>(VelmorHelperLink::kNotRunning);
    thread->send("anyone?", {}, false);
    EXPECT_EQ(link.starts, 1);
    clock.advance(9.9);
    EXPECT_TRUE(thread->running());
    EXPECT_TRUE(link.turns.empty());
    clock.advance(0.3);
    ASSERT_EQ(link.turns.size(), 1u);
    EXPECT_FALSE(thread->running());
    ASSERT_TRUE(thread->liveUser());
    EXPECT_EQ(thread->liveUser()->note, VelmorHelperLink::kNotRunning);
    EXPECT_EQ(composer.draft(), "anyone?");

    thread->send("again", {}, false);
    thread->stop();
    clock.advance(20);
    EXPECT_EQ(link.turns.size(), 1u);
    EXPECT_EQ(thread->live()->reply->state, State::Stopped);
}

TEST_F(Turn, TheLostLinkFailsOnlyATakenTurnOnce) {
    thread->send("hi", {}, false);
    event("text", {{"text", "partial"}});
    thread->agentLinkDropped();
    EXPECT_FALSE(thread->running());
    EXPECT_EQ(thread->live()->reply->note, VelmorThread::kLostTouch);
    EXPECT_EQ(thread->live()->reply->text, "");
    thread->agentLinkDropped();
    EXPECT_EQ(link.turns.size(), 1u);
    // The next turn goes on.
    thread->send("again", {}, false);
    EXPECT_EQ(link.turns.size(), 2u);
    EXPECT_TRUE(thread->running());
}

// While the helper runs a turn it is asked whether it is there; a helper that stops answering
// (stopped, hung) ends the turn as a lost link does, and between turns nothing is asked.
TEST_F(Turn, AHelperThatStopsAnsweringEndsTheTakenTurn) {
    using VT = VelmorThread;
    clock.advance(3 * VT::kPingEvery);
    EXPECT_EQ(link.pings, 0) << "asked at rest";

    using Kind = HelperLinkState::Kind;
    struct Case {
        const char* name;
        std::optional<bool> answer;  // none: the ping is never answered
        Kind failedPingLeaves;       // the link's state after a failed ping
        double endsAfter;            // seconds from the turn's taking; 0: it runs on
    };
    const Case cases[] = {
        {"a helper that answers", true, Kind::Paired, 0},
        {"a link that closes under the ping", false, Kind::Starting, VT::kPingEvery},
        {"a link that fails", false, Kind::Failed, VT::kPingEvery},
        // The link's own request wait ran out, but the link stands: the turn's bound decides.
        {"a ping the link gave up on", false, Kind::Paired, VT::kPingEvery + VT::kPingBound},
        {"a helper that never answers", std::nullopt, Kind::Paired, VT::kPingEvery + VT::kPingBound},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        link.kind = Kind::Paired;
        link.pings = 0;
        link.pingReplies.clear();
        link.stops.clear();
        link.pingAnswer = c.answer;
        link.failedPingLeaves = c.failedPingLeaves;
        thread->send("long one", {}, false);
        ASSERT_TRUE(thread->running());
        const double runFor = c.endsAfter > 0 ? c.endsAfter : 4 * VT::kPingEvery;
        clock.advance(runFor - 0.1);
        EXPECT_TRUE(thread->running());
        clock.advance(0.2);
        if (c.endsAfter == 0) {
            EXPECT_TRUE(thread->running());
            EXPECT_EQ(link.pings, 4);
            event("ended", {{"reason", "done"}, {"text", "Done."}});
            ASSERT_FALSE(thread->running());
        } else {
            EXPECT_FALSE(thread->running());
            EXPECT_EQ(thread->live()->reply->note, VT::kLostTouch);
            EXPECT_EQ(thread->live()->reply->state, State::Failed);
            // The person's words stay, and the helper is told to stop should it wake.
            ASSERT_TRUE(thread->live()->user);
            EXPECT_EQ(thread->live()->user->text, "long one");
            EXPECT_EQ(link.stops.size(), 1u);
            EXPECT_EQ(link.pings, 1);
        }
        // A late answer changes nothing, and nothing is asked once the turn is over.
        for (auto& reply : link.pingReplies) reply(true);
        const int asked = link.pings;
        clock.advance(5 * VT::kPingEvery);
        EXPECT_EQ(link.pings, asked);
        EXPECT_FALSE(thread->running());
    }
}

// A loaded machine may answer late, or run the app late: a ping counts as lost only when nothing
// at all came from the helper over the bound, and the bound runs on the time the app was awake.
TEST_F(Turn, AHelperHeardFromOrAnAppThatDidNotRunDoesNotLoseTheTurn) {
    using VT = VelmorThread;
    link.pingAnswer.reset();
    thread->send("long one", {}, false);
    clock.advance(VT::kPingEvery);
    ASSERT_EQ(link.pings, 1);

    // Its ping waits, but the helper streams: the turn runs on and is asked again later.
    for (int i = 0; i < 6; ++i) {
        clock.advance(VT::kPingBound / 3);
        event("text", {{"text", "more "}});
    }
    EXPECT_TRUE(thread->running());
    EXPECT_GE(link.pings, 2);

    // The app itself did not run for a minute: the helper's answer may wait unread in the socket,
    // so the bound starts counting from the app's first slice awake.
    const int asked = link.pings;
    while (link.pings == asked && thread->running()) clock.advance(VT::kPingSlice / 2);
    clock.jump(60);
    EXPECT_TRUE(thread->running());
    clock.advance(VT::kPingBound - VT::kPingSlice - 0.1);
    EXPECT_TRUE(thread->running());
    // Truly silent while the app ran: the turn ends as a lost link ends it, the words kept.
    clock.advance(0.2);
    EXPECT_FALSE(thread->running());
    EXPECT_EQ(thread->live()->reply->note, VT::kLostTouch);
    ASSERT_TRUE(thread->live()->user);
    EXPECT_EQ(thread->live()->user->text, "long one");
}

// Stop ends a taken turn at once whatever the helper does; a message queued behind it waits for
// the helper's own end, or for the bound when the helper never tells.
TEST_F(Turn, StopEndsATakenTurnAtOnceAndTheQueuedMessageWaitsForTheHelper) {
    link.pingAnswer.reset();
    thread->send("one", {}, false);
    const std::string first = lastTurn();
    event("text", {{"text", "part"}});
    thread->stop();
    EXPECT_FALSE(thread->running());
    EXPECT_EQ(thread->live()->reply->state, State::Stopped);
    ASSERT_EQ(link.stops.size(), 1u);
    // The helper's late words for that turn are not shown.
    event("text", {{"turn", first}, {"text", " and more"}});
    EXPECT_FALSE(thread->running());

    // Words sent before the helper ended it wait for that end, then go.
    thread->send("two", {}, false);
    EXPECT_EQ(link.turns.size(), 1u);
    EXPECT_TRUE(thread->queued());
    event("ended", {{"turn", first}, {"reason", "stopped"}});
    ASSERT_EQ(link.turns.size(), 2u);
    EXPECT_EQ(link.turns[1]["text"], "two");
    thread->queue("three", {});
    thread->sendQueuedNow();
    ASSERT_EQ(link.stops.size(), 2u);
    EXPECT_FALSE(thread->running());
    EXPECT_EQ(link.turns.size(), 2u) << "sent before the helper ended the stopped turn";
    clock.advance(VelmorThread::kPingBound + 0.1);
    ASSERT_EQ(link.turns.size(), 3u);
    EXPECT_EQ(link.turns[2]["text"], "three");
}

TEST_F(Turn, AHelperBegunFollowUpIsTakenUpOnlyWhileNothingRuns) {
    event("text", {{"turn", "t-follow"}, {"follow", true}, {"text", "By the way"}});
    ASSERT_TRUE(thread->running());
    EXPECT_FALSE(thread->live()->user);
    EXPECT_EQ(thread->live()->reply->text, "By the way");
    event("text", {{"turn", "t-other"}, {"follow", true}, {"text", "dropped"}});
    EXPECT_EQ(thread->live()->reply->text, "By the way");
    runner.holdRecords = true;
    event("ended", {{"turn", "t-follow"}});
    EXPECT_FALSE(thread->running());
    // An ended follow-up without text is dropped; with text it is taken up and settled at once.
    event("ended", {{"turn", "t-2"}, {"follow", true}});
    EXPECT_EQ(thread->live()->reply->text, "By the way");
    event("ended", {{"turn", "t-3"}, {"follow", true}, {"text", "Done meanwhile."}});
    EXPECT_EQ(thread->live()->reply->text, "Done meanwhile.");
    EXPECT_FALSE(thread->running());
}

TEST_F(Turn, HandsClearTheReplyShowTheLineAndPutTheChatToWork) {
    thread->send("fix my script", {}, false);
    event("text", {{"text", "Let me"}});
    event("hands", {{"line", "Your AI works on this computer now."}});
    EXPECT_EQ(thread->live()->reply->text, "");
    EXPECT_EQ(thread->live()->status, "Your AI works on this computer now.");
    EXPECT_TRUE(agent->working());
    ASSERT_EQ(thread->notes().size(), 1u);
    EXPECT_EQ(std::get<N::Line>(thread->notes()[0].kind).text, "Your AI works on this computer now.");
    // Talk only: exactly the next turn says so.
    event("ended", {});
    agent->talkOnly();
    thread->send("just talk", {}, false);
    EXPECT_EQ(link.turns.back()["talkOnly"], true);
    event("ended", {});
    thread->send("and again", {}, false);
    EXPECT_FALSE(link.turns.back().contains("talkOnly"));
}

TEST_F(Turn, AThousandFramesASecondShowAtMostTwentyUpdatesASecondAndLoseNoText) {
    thread->send("stream", {}, false);
    std::vector<double> updates;  // when the shown reply changed
    std::string last;
    QObject::connect(thread.get(), &VelmorThread::changed, [&] {
        const auto& live = thread->live();
        if (live && live->reply && live->reply->text != last) {
            last = live->reply->text;
            updates.push_back(clock.now());
        }
    });
    std::string sent;
    std::size_t mostTimers = 0;
    for (int i = 0; i < 60000; ++i) {
        const std::string piece = std::to_string(i % 10);
        sent += piece;
        event("text", {{"text", piece}});
        mostTimers = std::max(mostTimers, clock.pending());
        clock.advance(0.001);
        // The shown text is never more than one batch behind what came in.
        ASSERT_GE(thread->live()->reply->text.size() + 60, sent.size()) << "frame " << i;
    }
    clock.advance(1);
    EXPECT_EQ(thread->live()->reply->text, sent);
    EXPECT_LE(updates.size(), 20u * 60u + 1u);
    // Not only on average: no second of the stream shows more than 20 updates.
    for (std::size_t i = 20; i < updates.size(); ++i)
        ASSERT_GE(updates[i] - updates[i - 20], 1.0 - 1e-6) << "update " << i;
    // Frames wait in one buffer, not in a timer each.
    EXPECT_LE(mostTimers, 4u);
}

TEST_F(Turn, EditingTheQueuedLineAndTryingANoticeAgain) {
    thread->send("one", {}, false);
    thread->queue("two", {"/p/a.png"});
    composer.setDraft("draft");
    thread->takeQueued();
    EXPECT_FALSE(thread->queued());
    EXPECT_EQ(composer.draft(), "draft\ntwo");
    EXPECT_EQ(composer.attachments(), std::vector<std::string>{"/p/a.png"});
    event("ended", {});

    thread->addCard({{"card", "order"}, {"token", "o"}, {"text", "x"}}, nlohmann::json::object(),
                    std::string("m-1"));
    thread->tryAgain(thread->notes().back().id);  // not a notice: nothing
    EXPECT_EQ(link.turns.size(), 1u);
    thread->addCard({{"card", "plan-existing"}, {"line", "A plan exists."}}, nlohmann::json::object(),
                    std::nullopt);
    thread->tryAgain(thread->notes().back().id);  // a notice without a retry text: nothing
    EXPECT_EQ(link.turns.size(), 1u);
}

TEST_F(Turn, TheThinkingStopsGrowingAtItsLimit) {
    thread->send("think", {}, false);
    event("thinking", {{"text", std::string(19999, 'a')}});
    event("thinking", {{"text", "bb"}});
    event("thinking", {{"text", "cc"}});
    EXPECT_EQ(thread->live()->reply->thinking->size(), 20001u);
}

TEST(TurnText, StepLinesAndStatusLines) {
    struct Case {
        std::optional<ChatStepKind> kind;
        const char* target;
        const char* text;
        const char* status;
    } cases[] = {
        {ChatStepKind::Read, "a.md", "Read a.md", "Reading a.md\u2026"},
        {ChatStepKind::Read, "", "Read a file", "Reading a file\u2026"},
        {ChatStepKind::Write, "b.md", "Change b.md", "Changing b.md\u2026"},
        {ChatStepKind::Command, "FOO=1 /usr/bin/git status", "Run git status", "Running git status\u2026"},
        {ChatStepKind::Web, "", "Search the web", "Searching the web\u2026"},
        {ChatStepKind::Search, "src", "Look in src", "Searching src\u2026"},
        {ChatStepKind::Door, "anything", "Look in your notes", "Searching your notes\u2026"},
        {ChatStepKind::Server, "", "Use an add-on", "Using an add-on\u2026"},
        {ChatStepKind::Agent, "x", "Hand a part to a helper", "Handing a part to a helper\u2026"},
        {ChatStepKind::Other, "x", "Another step", "Working on it\u2026"},
        {std::nullopt, "x", "Another step", "Working on it\u2026"},
    };
    for (const auto& c : cases) {
        ChatStepRecord s{.id = "1", .kind = c.kind, .tool = "Tool", .target = c.target};
        EXPECT_EQ(VelmorThread::agentStepText(s), c.text);
        EXPECT_EQ(VelmorThread::agentStatus(s), c.status);
    }
    ChatStepRecord longRead{
        .id = "1", .kind = ChatStepKind::Read, .tool = "Read", .target = std::string(61, 'x')};
    EXPECT_EQ(VelmorThread::agentStepText(longRead), "Read " + std::string(59, 'x') + "\u2026");
    EXPECT_EQ(VelmorThread::agentStatus(longRead), "Reading " + std::string(39, 'x') + "\u2026\u2026");
}

TEST(TurnText, TheAnchorOfAFinishedTurn) {
    using A = VelmorThread::TurnAnchor;
    std::vector<VelmorEntry> lines = {test::line("u1", "user", "first", "agent"),
                                      test::line("r1", "velmor", "answer", "agent", std::string("u1")),
                                      test::line("u2", "user", "my key is [secret removed]", "agent")};
    EXPECT_EQ(VelmorThread::turnAnchor(std::string("first"), std::string("answer"), lines),
              (A{A::Case::User, "u1", true}));
    EXPECT_EQ(VelmorThread::turnAnchor(std::string("first"), std::string("other"), lines),
              (A{A::Case::User, "u1", false}));
    EXPECT_EQ(VelmorThread::turnAnchor(
                  std::string("my key is sk-ant-api03-abcdefghijklmnopqrstuvwxyz0123456789ABCD"),
                  std::nullopt, lines),
              (A{A::Case::User, "u2", false}));
    EXPECT_FALSE(VelmorThread::turnAnchor(std::string("never said"), std::nullopt, lines));
    EXPECT_EQ(VelmorThread::turnAnchor(std::nullopt, std::string("answer"), lines),
              (A{A::Case::Reply, "r1", false}));
    EXPECT_EQ(VelmorThread::turnAnchor(std::nullopt, std::nullopt, lines),
              (A{A::Case::LastUser, "u2", false}));
    EXPECT_FALSE(VelmorThread::turnAnchor(std::nullopt, std::nullopt, {}));
}

}  // namespace
}  // namespace velmor

namespace velmor {
namespace {

// A picture that cannot be copied for the helper never lets its message go without it: the words
// and pictures go back to the composer and its line says which picture, and the queue waits too.
TEST_F(Turn, AMessageWhosePicturesCannotBeCopiedIsGivenBackNotSentWithoutThem) {
    const std::string good = dir.path() + "/good.png", gone = dir.path() + "/gone.png";
    std::ofstream(good) << "png";
    thread->send("look at these", {good, gone}, false);
    EXPECT_TRUE(link.turns.empty());
    EXPECT_FALSE(thread->running());
    EXPECT_EQ(composer.draft(), "look at these");
    EXPECT_EQ(composer.attachments(), (std::vector<std::string>{good, gone}));
    EXPECT_EQ(composer.problem(),
              "Velmor could not read the picture \u201Cgone.png\u201D, so the message was not "
              "sent. Remove it or attach it again.");
    // No copies are left behind.
    std::error_code ec;
    EXPECT_TRUE(std::filesystem::is_empty(dir.path() + "/cache/chat-images", ec) || ec);

    // No folder for the copies at all: said too.
    composer.setDraft("");
    composer.setAttachments({});
    std::filesystem::remove_all(dir.path() + "/cache");
    std::ofstream(dir.path() + "/cache") << "not a folder";
    thread->send("again", {good}, false);
    EXPECT_TRUE(link.turns.empty());
    EXPECT_EQ(composer.draft(), "again");
    EXPECT_EQ(composer.problem(),
              "Velmor could not copy the pictures of this message, so it was not sent. Try again.");
}

}  // namespace
}  // namespace velmor

namespace velmor {
namespace {

// A turn that ends while the day cannot be read keeps its rows; once the day is read (Try again)
// they give way to the recorded lines, so the answer does not stand twice.
TEST_F(Turn, ATurnThatEndedUnreadSettlesOnceTheDayIsRead) {
    for (bool firstRead : {true, false}) {
        SCOPED_TRACE(firstRead ? "the day was never read" : "the day's refresh failed");
        runner.recordWhy = "the record is locked";
        if (firstRead) thread->reloadAll();
        thread->send("hello", {}, false);
        event("text", {{"text", "Hello!"}});
        clock.advance(1);
        event("kept", {{"line", "Your AI goes on from the words kept so far."}});
        event("ended", {{"reason", "done"}, {"text", "Hello!"}});
        ASSERT_TRUE(thread->live());
        EXPECT_TRUE(thread->liveUser());

        runner.recordWhy.reset();
        runner.days[today()] = {test::line("agent-u", "user", "hello", "agent"),
                                test::line("agent-r", "velmor", "Hello!", "agent", std::string("agent-u"))};
        if (firstRead)
            thread->reloadAll();  // Try again
        else
            thread->reloadToday();
        EXPECT_FALSE(thread->live());
        bool anchored = false;
        for (const auto& n : thread->notes())
            anchored = anchored || (n.as<N::Line>() && n.after == "agent-u");
        EXPECT_TRUE(anchored);
        runner.days.clear();
    }
}

}  // namespace
}  // namespace velmor
