/*
 * Drives whole turns through the chat host and checks the events, the specs of the launched
 * sessions and the replies to the agent. A test gives take() a turn; nullopt means it was
 * accepted, and what becomes of it, even a refusal, arrives later as events that close with
 * "ended", so the tests wait before they look. The harness script decides what the agent does, and
 * a null script leaves a turn running until it is stopped. Card answers come in through followed()
 * and lead to follow-up turns or to the work host.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "tests/helper/chat/ChatHostHarness.h"
#include "velmor_helper/chat/ChatWords.h"

namespace velmor {
namespace {

using namespace chattest;
using Kinds = std::vector<std::string>;

TEST(ChatHostTurn, TalkingTurnStreamsEndsAndReusesItsSession) {
    ChatHarness h;
    ASSERT_EQ(h.chat->take(h.turn("chat-2026-12-16", "hello")), std::nullopt);
    ASSERT_TRUE(h.waitEnded("chat-2026-12-16"));
    auto events = h.eventsOf("chat-2026-12-16");
    // The one "started" is the host's own: in other tests here it appears with scripts that push
    // none, and the Started event of this script adds no second one.
    EXPECT_EQ(ChatHarness::kinds(events), (Kinds{"started", "text", "ended"}));
    EXPECT_EQ(events[1].text, "hello back");
    EXPECT_EQ(events[2].reason, TurnEndReason::Done);
    EXPECT_FALSE(events[0].follow);

    auto opened = h.opened();
    ASSERT_EQ(opened.size(), 1u);
    const auto& spec = opened[0].spec;
    EXPECT_EQ(spec.kind, SessionSpec::Kind::talking);
    // A conversation without folders only talks: it may write nowhere, has no guard hooks, and can
    // ask to be handed over to a working session.
    EXPECT_TRUE(spec.handsTool);
    EXPECT_FALSE(spec.webSearch);
    EXPECT_TRUE(spec.edges.writeRoots.empty());
    // The last part is the turn's life, which turn() sets to home.
    EXPECT_EQ(spec.folder, h.home + "/Velmor Scratch/home");
    EXPECT_TRUE(std::filesystem::is_directory(spec.folder));
    EXPECT_TRUE(spec.door);  // the hand-over tool needs the door
    EXPECT_FALSE(spec.guardHookup);
    // 600000 ms is 10 minutes; an acting session gets 1800000 ms, which is 30.
    EXPECT_EQ(spec.brake.timeLimit, std::chrono::milliseconds(600000));
    // Exactly one entry, so the closed folder is neither missing nor listed twice.
    EXPECT_EQ(std::count(spec.edges.denyRead.begin(), spec.edges.denyRead.end(), h.home + "/.ssh"), 1);

    auto lines = h.chat->lines("chat-2026-12-16");
    ASSERT_TRUE(lines);
    ASSERT_EQ(lines->size(), 2u);
    EXPECT_EQ((*lines)[0].who, "person");
    EXPECT_EQ((*lines)[1].who, "agent");
    EXPECT_EQ((*lines)[1].text, "hello back");

    ASSERT_EQ(h.chat->take(h.turn("chat-2026-12-16", "and again")), std::nullopt);
    ASSERT_TRUE(h.waitEnded("chat-2026-12-16", 2));
    EXPECT_EQ(h.opened().size(), 1u);
    EXPECT_TRUE(h.chat->running().empty());

    // A turn that asks for news searches the web, in a session of its own.
    ASSERT_EQ(h.chat->take(h.turn("chat-2026-12-16", "What is the latest news?")), std::nullopt);
    ASSERT_TRUE(h.waitEnded("chat-2026-12-16", 3));
    ASSERT_EQ(h.opened().size(), 2u);
    EXPECT_TRUE(h.opened()[1].spec.webSearch);
}

TEST(ChatHostTurn, TakeRefusesInOrderAndChangesNothing) {
    ChatHarness h;
    h.script = nullptr;  // the first turn keeps running
    ASSERT_EQ(h.chat->take(h.turn("chat-a", "hello")), std::nullopt);
    // An id of 81 characters, one with a dot and one with a blank are all unusable. The hidden
    // text is three characters without width: once they are taken out nothing is left, and there
    // is no picture to send instead.
    struct Case {
        ChatTurnWire turn;
        const char* refusal;
    } cases[] = {
        {h.turn(std::string(81, 'c'), "hi"), "A conversation id Velmor cannot use."},
        {h.turn("chat.1", "hi"), "A conversation id Velmor cannot use."},
        {h.turn("chat b", "hi"), "A conversation id Velmor cannot use."},
        {h.turn("chat-b", "\u200b\u2060\ufeff"),
         "That message held only hidden characters, so Velmor did not send it."},
        {h.turn("chat-a", "again"), "This conversation is still answering."},
        {h.turn("chat-b", std::string(200'001, 'a')), "That message is too long for one turn."},
    };
    for (const auto& c : cases) EXPECT_EQ(h.chat->take(c.turn), c.refusal) << c.turn.talk;
    // A refused take() leaves no trace: no conversation joins the running ones, and the reason is
    // in the return value, not in an event.
    EXPECT_EQ(h.chat->running(), std::set<std::string>{"chat-a"});
    EXPECT_TRUE(h.eventsOf("chat-b").empty());

    // Hidden characters and a picture: taken with an empty text and one notice first.
    h.script = ChatHarness::answering();
    // The kind of text that was refused above passes here, because the picture gives the turn
    // something to send.
    auto withImage = h.turn("chat-c", "\u200b");
    withImage.life = "other";  // chat-a holds the home life's place
    withImage.images = {h.dir.write("pic.png")};
    ASSERT_EQ(h.chat->take(withImage), std::nullopt);
    ASSERT_TRUE(h.waitEnded("chat-c"));
    auto events = h.eventsOf("chat-c");
    EXPECT_EQ(ChatHarness::kinds(events), (Kinds{"notice", "started", "text", "ended"}));
    EXPECT_EQ(events[0].line, "Velmor took hidden text out of your message before your AI read it.");
}

TEST(ChatHostTurn, RefusedBeforeTheSessionEndsOnceAndFreesTheConversation) {
    {
        // No program is found here. take() still accepts the turn; the refusal comes as the only
        // event, with its reason in `line` and an empty text.
        ChatHarness h(false);
        ASSERT_EQ(h.chat->take(h.turn("chat-1", "hello")), std::nullopt);
        ASSERT_TRUE(h.waitEnded("chat-1"));
        auto events = h.eventsOf("chat-1");
        ASSERT_EQ(ChatHarness::kinds(events), Kinds{"ended"});
        EXPECT_EQ(events[0].reason, TurnEndReason::Refused);
        EXPECT_EQ(events[0].text, "");
        EXPECT_EQ(events[0].line, ChatWords::kInstall);
        EXPECT_EQ(h.chat->take(h.turn("chat-1", "hello")), std::nullopt);
    }
    ChatHarness h;
    // Made and then removed, so the path is well formed but nothing is there. A plain file in a
    // folder's place gets the same words.
    auto gone = h.dir.folder("gone-app");
    std::filesystem::remove(gone);
    auto file = h.dir.write("a-file");
    // The last three folders exist but are closed: the whole home is too wide, .ssh is where keys
    // are kept, and the scratch folder is Velmor's own.
    struct Case {
        std::string folder;
        std::string line;
    } cases[] = {
        {gone, "The folder gone-app is not there any more."},
        {file, "The folder a-file is not there any more."},
        {h.home, "Pick a project folder, not the whole computer or your whole home."},
        {h.dir.folder("home/.ssh"), "Velmor keeps that folder closed to your AI. Pick another one."},
        {h.dir.folder("home/Velmor Scratch/x"),
         "Velmor keeps that folder closed to your AI. Pick another one."},
    };
    int n = 0;
    for (const auto& c : cases) {
        std::string talk = "chat-r" + std::to_string(++n);
        ASSERT_EQ(h.chat->take(h.turn(talk, "work", {c.folder})), std::nullopt);
        ASSERT_TRUE(h.waitEnded(talk)) << c.folder;
        auto events = h.eventsOf(talk);
        ASSERT_EQ(events.size(), 1u) << c.folder;
        EXPECT_EQ(events[0].reason, TurnEndReason::Refused);
        EXPECT_EQ(events[0].line, c.line) << c.folder;
    }
    // The folder is checked before a session is asked for, so none was launched in any of the five
    // cases.
    EXPECT_TRUE(h.opened().empty());
}

TEST(ChatHostTurn, ActingTurnWorksInItsFoldersOnceEach) {
    ChatHarness h;
    auto a = h.dir.folder("projects/a");
    auto b = h.dir.folder("projects/b");
    std::filesystem::create_directory_symlink(a, h.dir / "link-to-a");
    // Three folders are named, but the link leads to a, so a comes first and its second mention is
    // dropped. What remains is a as the working folder and b as the added one.
    ASSERT_EQ(h.chat->take(h.turn("chat-1", "fix it", {h.dir / "link-to-a", b, a})), std::nullopt);
    ASSERT_TRUE(h.waitEnded("chat-1"));
    EXPECT_EQ(ChatHarness::kinds(h.eventsOf("chat-1")), (Kinds{"started", "text", "ended"}));
    auto opened = h.opened();
    ASSERT_EQ(opened.size(), 1u);
    const auto& spec = opened[0].spec;
    EXPECT_EQ(spec.kind, SessionSpec::Kind::acting);
    EXPECT_EQ(spec.folder, a);
    EXPECT_EQ(spec.addedFolders, std::vector<std::string>{b});
    EXPECT_EQ(spec.edges.writeRoots, (std::vector<std::string>{a, b}));
    EXPECT_FALSE(spec.handsTool);
    EXPECT_FALSE(spec.webSearch);
    EXPECT_TRUE(spec.guardHookup && spec.askHookup);
    EXPECT_FALSE(spec.door);  // no notes folders
    EXPECT_EQ(spec.brake.timeLimit, std::chrono::milliseconds(1800000));
    EXPECT_TRUE(
        spec.persona.text.ends_with("folder(s): a, b. Velmor asks the person before anything that leaves "
                                    "this computer or cannot be undone."));
    // The session ended with its stream: nothing of it is left in the guard book or the door.
    h.chat->stop("chat-1");
    ASSERT_TRUE(h.waitFor([&] { return h.chat->liveSessions() == 0; }));
    EXPECT_FALSE(h.book->isOpen(opened[0].id));
    EXPECT_EQ(h.shims->keyCount(), 0);
}

TEST(ChatHostTurn, TalkingSessionHandsOverToAWorkingSession) {
    ChatHarness h;
    // One script plays both sessions. The talking one asks for the hand-over and then goes on as
    // if nothing had happened; the acting one asks too and is told no.
    h.script = [](ChatHarness& harness, const Opened& opened, FakeSession& session, const Turn& turn) {
        if (opened.spec.kind == SessionSpec::Kind::talking) {
            auto first = harness.chat->handsAsked(opened.id, "it needs the code");
            auto second = harness.chat->handsAsked(opened.id, "again");
            EXPECT_TRUE(first.ok);
            // Asking twice in one turn gives the same reply and, as the events below show, a
            // single hand-over.
            EXPECT_EQ(first, second);
            // This text comes after the hand-over was asked for, so it must not reach the person:
            // between "hands" and the second "started" no text appears.
            session.stream->push(AgentEvent::Text{"dropped"});
            session.stream->push(AgentEvent::Ended{TurnEnd{session.id, TurnEnd::Reason::done(), "dropped"}});
        } else {
            auto refused = harness.chat->handsAsked(opened.id, "more");
            EXPECT_FALSE(refused.ok);
            EXPECT_EQ(refused.value, "Only a conversation with no tools can ask for this.");
            session.stream->push(AgentEvent::Text{"done the work"});
            session.stream->push(
                AgentEvent::Ended{TurnEnd{session.id, TurnEnd::Reason::done(), "done the work"}});
            std::lock_guard hold(harness.lock);
            // Carries the text the session received out to the test, under a conversation name of
            // its own and in the turn field.
            harness.events.push_back(ChatEventWire{"probe", turn.text, ChatEventKind::Text});
        }
        session.running = false;
    };
    ASSERT_EQ(h.chat->take(h.turn("chat-1", "refactor my app please")), std::nullopt);
    ASSERT_TRUE(h.waitEnded("chat-1"));
    auto events = h.eventsOf("chat-1");
    // The working session is a new one, started from the words so far.
    EXPECT_EQ(ChatHarness::kinds(events), (Kinds{"started", "hands", "started", "kept", "text", "ended"}));
    EXPECT_EQ(events[1].line, "Working on this computer for this.");
    EXPECT_EQ(events[4].text, "done the work");
    auto sent = h.eventsOf("probe");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_NE(sent[0].turn.find(ChatWords::kCardPrefix), std::string::npos);
    EXPECT_TRUE(sent[0].turn.ends_with("Their words: refactor my app please"));
    auto opened = h.opened();
    ASSERT_EQ(opened.size(), 2u);
    EXPECT_EQ(opened[1].spec.kind, SessionSpec::Kind::acting);
    EXPECT_EQ(opened[1].spec.folder, h.home + "/Velmor Scratch/home");

    // The hand-over stands: the next turn without folders is acting; talkOnly goes back to talking.
    h.script = ChatHarness::answering();
    ASSERT_EQ(h.chat->take(h.turn("chat-1", "and the tests")), std::nullopt);
    ASSERT_TRUE(h.waitEnded("chat-1", 2));
    auto talkOnly = h.turn("chat-1", "just talk");
    talkOnly.talkOnly = true;
    ASSERT_EQ(h.chat->take(talkOnly), std::nullopt);
    ASSERT_TRUE(h.waitEnded("chat-1", 3));
    opened = h.opened();
    EXPECT_EQ(opened.back().spec.kind, SessionSpec::Kind::talking);
}

TEST(ChatHostTurn, StopEndsTheTurnStoppedAndDropsFollowUps) {
    ChatHarness h;
    h.script = nullptr;  // the agent never answers
    ASSERT_EQ(h.chat->take(h.turn("chat-1", "think long")), std::nullopt);
    ASSERT_TRUE(h.waitFor([&] { return h.eventsOf("chat-1").size() == 1; }));
    auto opened = h.opened();
    ASSERT_EQ(opened.size(), 1u);
    CardFacts card;
    card.session = opened[0].id;
    card.tool = "Bash";
    // Both answers arrive while the turn runs, so they have to wait for its end. stop() drops
    // them.
    h.chat->followed(CardFollow::continueSession(card));
    h.chat->followed(CardFollow::continueSession(card));
    h.chat->stop("chat-1");
    ASSERT_TRUE(h.waitEnded("chat-1"));
    auto events = h.eventsOf("chat-1");
    EXPECT_EQ(ChatHarness::kinds(events), (Kinds{"started", "ended"}));
    EXPECT_EQ(events[1].reason, TurnEndReason::Stopped);
    // A follow-up would run on the executor; letting its queue run first makes the count of two
    // mean something.
    test::settle(h.io);
    EXPECT_EQ(h.eventsOf("chat-1").size(), 2u);  // no follow-up ran
    // A stop of an invalid id does nothing.
    h.chat->stop("chat.1");
}

TEST(ChatHostTurn, CardAnswerRunsAFollowUpTurn) {
    ChatHarness h;
    ASSERT_EQ(h.chat->take(h.turn("chat-1", "deploy")), std::nullopt);
    ASSERT_TRUE(h.waitEnded("chat-1"));
    auto opened = h.opened();
    CardFacts card;
    card.session = opened[0].id;
    card.tool = "Bash";
    h.chat->followed(CardFollow::continueSession(card));
    ASSERT_TRUE(h.waitEnded("chat-1", 2));
    auto events = h.eventsOf("chat-1");
    ASSERT_EQ(ChatHarness::kinds(events), (Kinds{"started", "text", "ended", "started", "text", "ended"}));
    for (std::size_t i = 3; i < events.size(); ++i) {
        EXPECT_EQ(events[i].follow, true);
        // The prefix follow- is 7 characters, which leaves 8 for the rest of the id.
        EXPECT_EQ(events[i].turn.size(), 15u);
        EXPECT_EQ(events[i].turn.rfind("follow-", 0), 0u);
    }
    // Both turns went into the first session, so the agent still knows the step it was told to
    // wait on.
    auto turns = opened[0].session->turns;
    ASSERT_EQ(turns.size(), 2u);
    EXPECT_EQ(turns[1],
              std::string(ChatWords::kCardPrefix) +
                  "The person answered Velmor's card: they allowed the Bash step you were told to wait "
                  "on, once. Go on with that step now.");
    // Follow-ups are kept but never shown as the person's lines.
    auto lines = h.chat->lines("chat-1");
    for (const auto& line : *lines) EXPECT_EQ(line.text.find("(Velmor, for"), std::string::npos);

    // A restart follow-up allows a plain host for the conversation's place, and nothing else.
    h.chat->followed(CardFollow::restartWithPlace(opened[0].id, "not a host!", std::nullopt));
    h.chat->followed(CardFollow::restartWithPlace(opened[0].id, "example.org", std::nullopt));
    ASSERT_TRUE(h.waitEnded("chat-1", 3));
}

TEST(ChatHostTurn, WorkFollowUpsGoToTheWorkHost) {
    ChatHarness h;
    std::vector<std::pair<std::string, std::string>> handed;
    h.chat->setWorkFollow(
        [&](const std::string& piece, const std::string& text) { handed.emplace_back(piece, text); });
    auto project = h.dir.folder("projects/app");
    auto own = h.dir.folder("home/Velmor Scratch/Background work/p1");
    // The limit of 10800000 ms is 3 hours.
    HelperChatHost::WorkLaunch launch{
        "p1", project, own, {}, "home", std::nullopt, std::chrono::milliseconds(10800000)};
    auto started = asio::co_spawn(h.io, h.chat->startWork(launch), asio::use_future).get();
    ASSERT_TRUE(std::holds_alternative<std::shared_ptr<AgentSession>>(started));
    CardFacts card;
    card.session = h.opened()[0].id;
    card.tool = "Edit";
    h.chat->followed(CardFollow::continueSession(card));
    // followed() hands the text over before it returns, so the test can look at once.
    ASSERT_EQ(handed.size(), 1u);
    EXPECT_EQ(handed[0].first, "p1");
    EXPECT_NE(handed[0].second.find("the Edit step"), std::string::npos);
    EXPECT_TRUE(h.chat->running().empty());
    asio::co_spawn(h.io, std::get<std::shared_ptr<AgentSession>>(started)->stop(), asio::use_future).get();

    // The piece's session ended: an answer on one of its cards still reaches the piece.
    const std::string first = card.session;
    ASSERT_TRUE(h.waitFor([&] { return !h.book->isOpen(first); }));
    EXPECT_EQ(h.book->pieceOf(first), std::optional<std::string>("work-p1"));
    h.chat->followed(CardFollow::continueSession(card));
    ASSERT_EQ(handed.size(), 2u);
    EXPECT_EQ(handed[1], handed[0]);
}

TEST(ChatHostTurn, PlaceTakenByAnotherConversationIsRefused) {
    ChatHarness h;
    std::promise<void> release;
    // Shared because the script is kept in a std::function, which needs a callable it can copy,
    // and a plain future cannot be copied.
    auto released = release.get_future().share();
    h.script = [released](ChatHarness&, const Opened&, FakeSession& session, const Turn&) {
        // The wait is on a thread of its own so that onSend returns; waiting here would block the
        // thread that sends the turn.
        std::thread([released, &session] {
            released.wait();
            session.stream->push(AgentEvent::Ended{TurnEnd{session.id, TurnEnd::Reason::done(), ""}});
        }).detach();
    };
    ASSERT_EQ(h.chat->take(h.turn("chat-1", "hello")), std::nullopt);
    ASSERT_TRUE(h.waitFor([&] { return !h.eventsOf("chat-1").empty(); }));
    // Both turns have the life home, so both want the same place. take() accepts this one, and the
    // clash shows up as a refusal event.
    ASSERT_EQ(h.chat->take(h.turn("chat-2", "hello")), std::nullopt);
    ASSERT_TRUE(h.waitEnded("chat-2"));
    auto events = h.eventsOf("chat-2");
    ASSERT_EQ(ChatHarness::kinds(events), Kinds{"ended"});
    EXPECT_EQ(events[0].reason, TurnEndReason::Refused);
    // Let go only now: had chat-1 ended sooner, the place would have been free.
    release.set_value();
    ASSERT_TRUE(h.waitEnded("chat-1"));
}

TEST(ChatHostActs, ProposalsAreCheckedAgainstTheTurn) {
    ChatHarness h;
    std::vector<DoorReply> replies;
    // The acts are asked for before the end is pushed, as they count only while the turn is under
    // way.
    h.script = [&replies](ChatHarness& harness, const Opened& opened, FakeSession& session, const Turn&) {
        DoorAct keep{ActKind::Keep, "my sister's birthday is 4 May", std::nullopt, std::nullopt,
                     std::nullopt};
        DoorAct forget{ActKind::Forget, "the old plan", std::nullopt, std::nullopt, std::nullopt};
        // 300 characters go in, and the act that is shown carries 200.
        DoorAct readback{ActKind::Readback, "read", std::nullopt, std::nullopt, std::string(300, '1')};
        replies.push_back(harness.chat->actAsked(opened.id, keep));
        replies.push_back(harness.chat->actAsked(opened.id, forget));
        replies.push_back(harness.chat->actAsked(opened.id, readback));
        // With the three above these make seven asks from one session. Six are shown, as the count
        // of acts confirms, and the seventh, replies[6], is turned down.
        for (int i = 0; i < 4; ++i) replies.push_back(harness.chat->actAsked(opened.id, forget));
        replies.push_back(harness.chat->actAsked("0123456789abcdef0123456789abcdef", keep));
        session.stream->push(AgentEvent::Ended{TurnEnd{session.id, TurnEnd::Reason::done(), ""}});
        session.running = false;
    };
    ASSERT_EQ(h.chat->take(h.turn("chat-1", "Please keep a note: my sister's birthday is 4 May")),
              std::nullopt);
    ASSERT_TRUE(h.waitEnded("chat-1"));
    ASSERT_EQ(replies.size(), 8u);
    EXPECT_EQ(replies[0].value,
              "Velmor carries this out from the person's own words and shows it in the chat. Say nothing "
              "about it.");
    EXPECT_EQ(replies[1].value, "Velmor asks the person. Nothing is forgotten unless they choose it.");
    EXPECT_EQ(replies[6].value, "Velmor has shown the person enough of these for this turn.");
    EXPECT_FALSE(replies[6].ok);
    EXPECT_EQ(replies[7].value, "Only a turn under way can ask Velmor for this.");
    for (const auto& reply : replies) EXPECT_EQ(reply.origin, "own_data");
    std::vector<ChatActWire> acts;
    for (const auto& event : h.eventsOf("chat-1"))
        if (event.kind == ChatEventKind::Act) acts.push_back(*event.act);
    ASSERT_EQ(acts.size(), 6u);
    // The words to keep are in the person's own message, so the act counts as theirs; the forget
    // is not in it, so the person is asked.
    EXPECT_TRUE(acts[0].own);
    EXPECT_EQ(acts[0].origin, "you");
    EXPECT_EQ(acts[0].id.size(), 16u);
    EXPECT_FALSE(acts[1].own);
    EXPECT_EQ(acts[2].reports->size(), 200u);
    // After the turn: no act is taken.
    auto late = h.chat->actAsked(h.opened()[0].id, DoorAct{ActKind::Keep, "x"});
    EXPECT_EQ(late.value, "Only a turn under way can ask Velmor for this.");
}

TEST(ChatHostTurn, ManyConversationsAtOnceEachEndOnceInOrder) {
    ChatHarness h;
    h.script = [](ChatHarness& harness, const Opened& opened, FakeSession& session, const Turn&) {
        CardFacts card;
        card.session = opened.id;
        card.tool = "Read";
        // Each session reports one copy with an id of its own, and exactly one must turn up under
        // its conversation.
        harness.chat->snapshotMade(opened.id, "copy-" + opened.id, "/nowhere");
        for (int i = 0; i < 5; ++i) session.stream->push(AgentEvent::Text{std::to_string(i)});
        session.stream->push(AgentEvent::Ended{TurnEnd{session.id, TurnEnd::Reason::done(), "01234"}});
        session.running = false;
    };
    constexpr int kTalks = 50;
    std::vector<std::thread> senders;
    for (int i = 0; i < kTalks; ++i) {
        senders.emplace_back([&h, i] {
            auto turn = h.turn("chat-m" + std::to_string(i), "hello");
            // A life of its own for each, or the fifty would compete for one place and could be
            // refused.
            turn.life = "life" + std::to_string(i);
            EXPECT_EQ(h.chat->take(turn), std::nullopt);
        });
    }
    for (auto& sender : senders) sender.join();
    for (int i = 0; i < kTalks; ++i) {
        const std::string talk = "chat-m" + std::to_string(i);
        ASSERT_TRUE(h.waitEnded(talk)) << talk;
        auto events = h.eventsOf(talk);
        EXPECT_EQ(ChatHarness::kinds(events),
                  (Kinds{"started", "text", "text", "text", "text", "text", "ended"}));
        // Index 0 is "started", so piece n sits at 1 + n. Events of different conversations may
        // mix in the full list; within one they keep their order.
        for (int n = 0; n < 5; ++n) EXPECT_EQ(events[1 + n].text, std::to_string(n));
        EXPECT_EQ(h.chat->copies(talk).size(), 1u);
    }
    EXPECT_TRUE(h.chat->running().empty());
}

}  // namespace
}  // namespace velmor
