/*
 * Runs a real HelperHost against a test that plays the application at the other end of a socket in
 * a temporary folder, from pairing through its verbs and pushes to each way it can end.
 * LinkFixture ties this together: listen() opens the socket, start() builds the host and runs it
 * on a thread of its own, and pair() accepts a dial and returns the channel the test then speaks
 * over. Requests go out as frames with an id, ask() waits for the next reply, and the outcome of
 * run() comes back through a future. Fakes have to be put into the fixture before start(), which
 * hands them to the host. Gates and counters inside the fakes let a test pin down the order of
 * events across threads.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <future>
#include <nlohmann/json.hpp>
#include <thread>

#include "shared/chat/ChatTurnWire.h"
#include "shared/json/WireJson.h"
#include "shared/link/HelperHandshake.h"
#include "shared/link/SocketListener.h"
#include "shared/link/SocketTransport.h"
#include "shared/work/WorkStartWire.h"
#include "tests/helper/HelperFakes.h"
#include "tests/shared/link/LinkTestSupport.h"
#include "tests/support/Eventually.h"
#include "velmor_helper/link/HelperHost.h"
#include "velmor_helper/link/WorkSentences.h"

namespace velmor {
namespace {

using nlohmann::json;
using HelperHostKind = HelperHost::Ending::Kind;
using HelperHostClock = std::chrono::steady_clock;

// Fractional seconds from a steady clock, so a change of the system time cannot upset the bounds
// in the timing tests.
double helperHostSince(HelperHostClock::time_point start) {
    return std::chrono::duration<double>(HelperHostClock::now() - start).count();
}

// The link host on its own thread, dialling a socket where the test plays the application with
// the application's real listener and handshake.
struct LinkFixture {
    // The guard keeps io.run() from returning while nothing is queued. With two threads, a handler
    // that blocks still leaves one free to run others. The threads touch only io, so they may
    // start before the log and the fakes exist.
    LinkFixture() : guard(asio::make_work_guard(io)), secret(LaunchSecret::generate()) {
        for (int i = 0; i < 2; ++i) workers.emplace_back([this] { io.run(); });
        log = std::make_shared<HelperLog>(dir.path());
        desk = std::make_shared<testing::FakeCardDesk>();
        store = std::make_shared<testing::FakeStore>();
    }
    // The order matters: the host is stopped and its run() waited for while the executor still
    // works, and only then are the guard dropped, the context stopped and the threads joined. A
    // thread still joinable when its object is destroyed would terminate the process. The host is
    // null if start() was never called.
    ~LinkFixture() {
        if (host) host->stop();
        if (ending.valid()) ending.wait();
        guard.reset();
        io.stop();
        for (auto& t : workers) t.join();
    }
    std::string socket() const { return dir / "velmor-helper.sock"; }
    // Has to come before pair(), which accepts on this listener. A test of the unpaired host
    // leaves it out, so there is nothing to dial.
    void listen() {
        auto opened = SocketListener::open(socket());
        ASSERT_TRUE(opened);
        listener = opened.value();
    }
    // The default of 60 seconds outlasts the waits in these tests, so the orphan ending shows up
    // only where a test passes a short wait.
    void start(double orphanWait = 60) {
        HelperHostSetup setup{secret,
                              std::make_shared<SocketTransport>(socket()),
                              log,
                              nullptr,
                              "/usr/lib/velmor/velmor-helper",
                              orphanWait,
                              0.05,
                              desk,
                              store,
                              chat,
                              work,
                              io.get_executor()};
        host = HelperHost::make(std::move(setup));
        // launch::async forces a separate thread; a deferred launch would not begin run() until
        // someone waited on the future. The lambda holds its own shared pointer, so the host lives
        // at least as long as run() does.
        ending = std::async(std::launch::async, [h = host] { return h->run(); });
    }
    // Accepts the helper's next dial and answers it as the application.
    std::shared_ptr<HelperChannel> pair(const LaunchSecret& with) {
        // No dial and a failed handshake both come back as null, which is how the tests with a
        // wrong secret see that the proof did not hold.
        auto accepted = listener->accept(5000);
        if (!accepted || !*accepted) return nullptr;
        auto hello = HelperHandshake::answer(**accepted, with);
        if (!hello) return nullptr;
        // The host is a thread of the test process, so the pid it reports is the test's own.
        EXPECT_EQ(hello->pid, ::getpid());
        EXPECT_EQ(hello->executable, "/usr/lib/velmor/velmor-helper");
        return *accepted;
    }
    std::shared_ptr<HelperChannel> pair() { return pair(secret); }
    // The app's side of the handshake ends before the host records its link, and a push before
    // that is dropped: tests that push wait for the host's side first.
    bool hostLinked() const {
        return test::eventually([&] { return host->linked(); });
    }
    // Call this once at most: get() takes the value out of the future and leaves it invalid, which
    // is why the destructor asks valid() before it waits.
    HelperHost::Ending end() {
        EXPECT_EQ(ending.wait_for(std::chrono::seconds(10)), std::future_status::ready);
        return ending.get();
    }

    // Members are destroyed in reverse order, so the io_context and the folder outlast the host,
    // the listener and the future declared below them. The guard is built from io and so has to
    // follow it.
    test::TempFolder dir;
    asio::io_context io;
    asio::executor_work_guard<asio::io_context::executor_type> guard;
    std::vector<std::thread> workers;
    LaunchSecret secret;
    std::shared_ptr<HelperLog> log;
    std::shared_ptr<testing::FakeCardDesk> desk;
    std::shared_ptr<testing::FakeStore> store;
    // Both stay null unless a test sets them, and the chat and work verbs then answer with their
    // "not ready" refusals or empty results.
    std::shared_ptr<ChatHost> chat;
    std::shared_ptr<WorkHost> work;
    std::shared_ptr<SocketListener> listener;
    std::shared_ptr<HelperHost> host;
    std::future<HelperHost::Ending> ending;
};

// The verb is optional so that a test can send a request that names none, and an absent payload
// stays distinct from an empty one.
HelperFrame request(std::int64_t id, std::optional<std::string> verb,
                    std::optional<std::string> payload = {}) {
    HelperFrame frame;
    frame.kind = "request";
    frame.id = id;
    frame.verb = std::move(verb);
    frame.payload = std::move(payload);
    return frame;
}

// A turn and a start the helper can read; the fakes behind it take them whole.
std::string turnPayload(const std::string& talk = "t1") {
    // Tests vary only the talk, since it decides whether the fake chat holds the turn at its gate
    // (see heldTalk).
    ChatTurnWire turn;
    turn.talk = talk;
    turn.turn = "u1";
    turn.text = "hi";
    return wire::encode(turn.toJson());
}

std::string startPayload() {
    return wire::encode(
        WorkStartWire{"w1", "/p", "tidy up", WorkPlanWire::Way::here, "/l", {}, std::nullopt}.toJson());
}

// Returns the first reply that arrives and skips other frames, such as pushes. It does not match
// ids, so a caller with several requests open has to check the id itself. The wait applies to each
// receive, not to the whole call. If the link fails, the empty frame makes the caller's own checks
// fail instead of looping on.
HelperFrame ask(HelperChannel& app, HelperFrame frame, double wait = 5) {
    EXPECT_TRUE(app.send(frame));
    for (;;) {
        auto got = app.receive(wait);
        EXPECT_TRUE(got) << (got ? "" : got.failure().description());
        if (!got) return {};
        if (got->kind == "reply") return *got;
    }
}

TEST(HelperHost, PairsAndServesItsOwnVerbs) {
    LinkFixture f;
    f.listen();
    f.start();
    auto app = f.pair();
    ASSERT_TRUE(app);

    auto health = ask(*app, request(1, "health"));
    EXPECT_EQ(health.id, 1);
    EXPECT_EQ(health.ok, true);
    EXPECT_EQ(health.wire, 2);
    EXPECT_EQ(health.pid, ::getpid());
    EXPECT_EQ(health.shims, 0);
    ASSERT_TRUE(health.uptime);
    EXPECT_GE(*health.uptime, 0);

    auto version = ask(*app, request(2, "version"));
    EXPECT_EQ(version.executable, "/usr/lib/velmor/velmor-helper");
    EXPECT_EQ(version.wire, 2);
    // A reply carries the fields of its own verb: health gives a pid, version leaves it out.
    EXPECT_FALSE(version.pid);

    EXPECT_EQ(ask(*app, request(3, "cards")).payload, "[]");
    // A verb the host does not know and a request with no verb at all get the same refusal, under
    // the request's id, and the link stays up.
    for (std::optional<std::string> verb :
         {std::optional<std::string>("shell"), std::optional<std::string>()}) {
        auto unknown = ask(*app, request(4, verb));
        EXPECT_EQ(unknown.id, 4);
        EXPECT_EQ(unknown.ok, false);
        EXPECT_EQ(unknown.why, "unknown verb");
    }
    // Frames that are not requests, or have no id, are dropped and the link stays.
    HelperFrame noID = request(0, "health");
    noID.id.reset();
    ASSERT_TRUE(app->send(noID));
    HelperFrame hello;
    hello.kind = "hello";
    hello.id = 5;
    ASSERT_TRUE(app->send(hello));
    // ask() takes the first reply it meets, so getting id 6 also proves that neither of the two
    // frames before it was answered.
    EXPECT_EQ(ask(*app, request(6, "health")).id, 6);

    // The reply to stop goes out before the host ends, so the application learns that it was
    // heard.
    auto stop = ask(*app, request(7, "stop"));
    EXPECT_EQ(stop.ok, true);
    EXPECT_EQ(f.end(), (HelperHost::Ending{HelperHostKind::Stopped, {}}));
    auto log = testing::slurp(f.log->path());
    EXPECT_NE(log.find("paired with the app (pid " + std::to_string(::getpid()) + ")"), std::string::npos);
    EXPECT_NE(log.find("the app asked the helper to stop"), std::string::npos);
}

TEST(HelperHost, WithoutItsNeighboursTheirVerbsTakeTheirRefusals) {
    LinkFixture f;
    // Cleared before start(), so the host runs with no desk, store, chat or work. Each verb must
    // still be answered: lists come back empty, stopping a chat succeeds as there is nothing to
    // stop, and the rest get a refusal in their own words.
    f.desk.reset();
    f.store.reset();
    f.listen();
    f.start();
    auto app = f.pair();
    ASSERT_TRUE(app);
    struct Case {
        std::string verb;
        std::optional<std::string> payload;
        bool ok;
        std::string why;
        std::optional<std::string> answer;
    };
    std::vector<Case> cases = {
        {"cards", {}, true, "", "[]"},
        {"answer",
         R"({"card":"card-1","choice":"once"})",
         false,
         "no such card, or not a choice it offers",
         {}},
        {"servers", {}, true, "", R"({"servers":[]})"},
        {"server-switch", R"({"askEachCall":true,"server":"github"})", false, "no such add-on switch", {}},
        {"chat-turn",
         R"({"talk":"t1","turn":"u1","text":"hi"})",
         false,
         "the chat is not ready in the helper",
         {}},
        {"chat-stop", R"({"talk":"t1"})", true, "", {}},
        {"chat-lines", R"({"talk":"t1"})", false, "no lines for that conversation", {}},
        {"chat-forget", R"({"talk":"t1","ids":["l1"]})", false, "those lines could not be forgotten", {}},
        {"chat-replaced",
         R"({"data":"d","old":"a","new":"b"})",
         false,
         "the older note could not be marked",
         {}},
        {"door-scope", R"({"session":"s"})", false, "bad door scope", {}},
    };
    // The payload is no valid start, yet the answer is kNotReady and not kBadStart as it is with a
    // work host present: whether there is a work host is settled before the payload is read.
    for (const char* verb :
         {"work-check", "work-start", "work-list", "work-drive", "work-reopen", "work-looked", "work-fresh"})
        cases.push_back({verb, R"({"id":"w1"})", false, WorkSentences::kNotReady, {}});
    std::int64_t id = 10;
    for (const auto& c : cases) {
        auto got = ask(*app, request(++id, c.verb, c.payload));
        EXPECT_EQ(got.id, id) << c.verb;
        EXPECT_EQ(got.ok, c.ok) << c.verb;
        // The empty why of an accepted case only fills the table and is not compared with the
        // reply.
        if (!c.ok) {
            EXPECT_EQ(got.why, c.why) << c.verb;
        }
        if (c.answer) {
            EXPECT_EQ(got.payload, c.answer) << c.verb;
        }
    }
}

TEST(HelperHost, CarriesCardsSwitchesAndChatToTheirServices) {
    LinkFixture f;
    auto chat = std::make_shared<testing::FakeChatHost>();
    f.chat = chat;
    f.listen();
    f.start();
    auto app = f.pair();
    ASSERT_TRUE(app);

    EXPECT_EQ(ask(*app, request(1, "answer", R"({"card":"card-1","choice":"once"})")).ok, true);
    EXPECT_EQ(ask(*app, request(2, "answer", R"({"card":"card-2","choice":"once"})")).ok, false);
    EXPECT_EQ(ask(*app, request(3, "answer", "not json")).ok, false);
    // Three answers were sent but two reached the desk: the unknown card was passed on and turned
    // down there, while the text that is not JSON was refused before it.
    EXPECT_EQ(f.desk->answers.size(), 2u);

    // A server name may have 1 to 200 characters: 200 is accepted, 201 and the empty name are
    // refused.
    std::string name200(200, 'n'), name201(201, 'n');
    EXPECT_EQ(
        ask(*app, request(4, "server-switch", json{{"server", name200}, {"askEachCall", true}}.dump())).ok,
        true);
    EXPECT_EQ(
        ask(*app, request(5, "server-switch", json{{"server", name201}, {"askEachCall", true}}.dump())).ok,
        false);
    EXPECT_EQ(ask(*app, request(6, "server-switch", json{{"server", ""}, {"askEachCall", true}}.dump())).ok,
              false);
    // Only the accepted switch is listed, so the two refused names left nothing in the store.
    EXPECT_EQ(ask(*app, request(7, "servers")).payload,
              wire::encode(json{{"servers", json::array({{{"askEachCall", true}, {"server", name200}}})}}));

    EXPECT_EQ(ask(*app, request(8, "chat-turn", turnPayload())).ok, true);
    // Whatever sentence the chat host refuses with is passed on word for word.
    chat->refusal = "Velmor is already answering in this conversation.";
    auto refused = ask(*app, request(9, "chat-turn", turnPayload()));
    EXPECT_EQ(refused.why, "Velmor is already answering in this conversation.");
    // The fake's refusal is still set, so the different sentence shows that a turn which cannot be
    // read never gets as far as the chat host.
    EXPECT_EQ(ask(*app, request(10, "chat-turn", "[]")).why, "the chat is not ready in the helper");
    EXPECT_EQ(ask(*app, request(10, "chat-turn", R"({"talk":"t1"})")).why,
              "the chat is not ready in the helper");

    // With handedOff true the stop is recorded as a hand-off; without the field it counts as a
    // plain stop. Hence t1 and t2 end up in different lists below.
    EXPECT_EQ(ask(*app, request(11, "chat-stop", R"({"talk":"t1","handedOff":true})")).ok, true);
    EXPECT_EQ(ask(*app, request(12, "chat-stop", R"({"talk":"t2"})")).ok, true);
    EXPECT_EQ(ask(*app, request(13, "chat-stop", "garbage")).why,
              "the request of \"chat-stop\" could not be read");
    EXPECT_EQ(chat->handOffs, std::vector<std::string>{"t1"});
    EXPECT_EQ(chat->stops, std::vector<std::string>{"t2"});

    auto lines = ask(*app, request(14, "chat-lines", R"({"talk":"t1"})"));
    EXPECT_EQ(
        lines.payload,
        R"({"lines":[{"at":"2026-12-18T09:00:00Z","id":"l1","text":"hello","who":"person"}],"talk":"t1"})");
    EXPECT_EQ(ask(*app, request(15, "chat-lines", R"({"talk":"other"})")).why,
              "no lines for that conversation");
    EXPECT_EQ(ask(*app, request(16, "chat-forget", R"({"talk":"t1","ids":["l1"]})")).payload,
              R"({"forgotten":1,"line":"One line was forgotten."})");
    EXPECT_EQ(ask(*app, request(17, "chat-replaced", R"({"data":"d","old":"a","new":"b"})")).ok, true);

    // Pushes: a card change and a chat event reach the application while linked.
    CardFacts card;
    card.id = "card-9";
    card.session = "s";
    card.folder = "/p";
    card.tool = "Bash";
    card.detail = "rm -rf build";
    card.choices = {CardChoice::Once, CardChoice::No};
    f.desk->change({card});
    // Received directly, since ask() would throw a push away. No wait for hostLinked() is needed
    // here: the replies above show that the host already holds the link.
    auto pushed = app->receive(5);
    ASSERT_TRUE(pushed);
    EXPECT_EQ(pushed->kind, "cards");
    EXPECT_FALSE(pushed->id);
    EXPECT_EQ(CardFacts::listFromText(pushed->payload), std::vector<CardFacts>{card});

    // The slash in the text checks that the encoder leaves it bare and does not write it as an
    // escape.
    f.host->pushChat(
        ChatEventWire{.talk = "t1", .turn = "u1", .kind = ChatEventKind::Text, .text = "Hel/lo"});
    auto chatPush = app->receive(5);
    ASSERT_TRUE(chatPush);
    EXPECT_EQ(chatPush->kind, "chat");
    EXPECT_EQ(chatPush->payload, R"({"kind":"text","talk":"t1","text":"Hel/lo","turn":"u1"})");
}

// A chat verb that waits (a session slow to start, a long look over the folders) holds up neither
// the health ask nor a stop that arrives behind it.
TEST(HelperHost, AStopBehindAWaitingChatVerbEndsTheHelper) {
    LinkFixture f;
    auto chat = std::make_shared<testing::FakeChatHost>();
    chat->heldTalk = "t1";
    f.chat = chat;
    // Declared after the fixture and so destroyed before it: a verb still held at the gate has to
    // be let go before the fixture joins its threads.
    testing::GateOpener opener{chat->gate};
    f.listen();
    f.start();
    auto app = f.pair();
    ASSERT_TRUE(app);

    ASSERT_TRUE(app->send(request(1, "chat-turn", turnPayload())));
    // Without this wait the health request could be served before the turn had begun to block, and
    // the test would show nothing.
    ASSERT_TRUE(test::eventually([&] { return chat->gate.waiting() == 1; }));
    EXPECT_EQ(ask(*app, request(2, "health")).id, 2);
    auto stop = ask(*app, request(3, "stop"));
    EXPECT_EQ(stop.id, 3);
    EXPECT_EQ(stop.ok, true);
    // Asserted on the future itself, so that a host which never ends fails the test here and does
    // not leave it stuck in get().
    ASSERT_EQ(f.ending.wait_for(std::chrono::seconds(10)), std::future_status::ready)
        << "the helper ends while the chat verb still waits";
    EXPECT_EQ(f.ending.get(), (HelperHost::Ending{HelperHostKind::Stopped, {}}));
    // The turn is still at the gate, so the host ended without waiting for it.
    EXPECT_EQ(chat->gate.waiting(), 1);
}

// The app writes "stop" behind its last requests and shuts its end at once: a reply that can no
// longer go out must not end the link before the stop behind it is read.
TEST(HelperHost, AStopBehindARequestWhoseReplyCannotGoEndsTheHelper) {
    LinkFixture f;
    testing::Gate gate;
    // The cards verb asks the desk for its open cards, and this hook holds it there until the gate
    // opens.
    f.desk->onOpen = [&gate] { gate.pass(); };
    testing::GateOpener opener{gate};
    f.listen();
    f.start();
    auto app = f.pair();
    ASSERT_TRUE(app);

    ASSERT_TRUE(app->send(request(1, "cards")));
    ASSERT_TRUE(test::eventually([&] { return gate.waiting() == 1; }));
    // The order makes the case: stop is written while the cards reply is still held, then the
    // application's end is shut. Once the gate opens, the reply has nowhere to go while stop lies
    // unread behind it.
    ASSERT_TRUE(app->send(request(2, "stop")));
    app->shutDown();
    gate.open();
    ASSERT_EQ(f.ending.wait_for(std::chrono::seconds(10)), std::future_status::ready)
        << testing::slurp(f.log->path());
    EXPECT_EQ(f.ending.get(), (HelperHost::Ending{HelperHostKind::Stopped, {}}));
    const auto log = testing::slurp(f.log->path());
    EXPECT_NE(log.find("a reply found the app's end shut; reading what it sent before"), std::string::npos)
        << log;
    EXPECT_NE(log.find("the app asked the helper to stop"), std::string::npos) << log;
    // Had the failed reply been taken for a lost link, the host would have logged a new dial.
    EXPECT_EQ(log.find("dialling again"), std::string::npos) << log;
}

// Off the reading thread the chat verbs still run one at a time, as they arrived, each answer
// going back under its own request's id.
TEST(HelperHost, ChatVerbsAreServedInTheOrderTheyArrived) {
    LinkFixture f;
    auto chat = std::make_shared<testing::FakeChatHost>();
    chat->heldTalk = "t1";
    f.chat = chat;
    testing::GateOpener opener{chat->gate};
    f.listen();
    f.start();
    auto app = f.pair();
    ASSERT_TRUE(app);

    // The first turn is held at the gate, so the three verbs after it must queue. Among them is a
    // stop for the same talk, which may not overtake the turn it is meant for.
    ASSERT_TRUE(app->send(request(1, "chat-turn", turnPayload("t1"))));
    ASSERT_TRUE(app->send(request(2, "chat-stop", R"({"talk":"t1"})")));
    ASSERT_TRUE(app->send(request(3, "chat-lines", R"({"talk":"t1"})")));
    ASSERT_TRUE(app->send(request(4, "chat-turn", turnPayload("t2"))));
    ASSERT_TRUE(test::eventually([&] { return chat->gate.waiting() == 1; }));
    // Answered past the waiting turn: by now the reader has handed on all four.
    EXPECT_EQ(ask(*app, request(5, "health")).id, 5);
    chat->gate.open();

    std::vector<HelperFrame> replies;
    while (replies.size() < 4) {
        auto got = app->receive(5);
        ASSERT_TRUE(got);
        if (got->kind == "reply") replies.push_back(*got);
    }
    std::vector<std::int64_t> ids;
    for (const auto& reply : replies) ids.push_back(reply.id.value_or(0));
    EXPECT_EQ(ids, (std::vector<std::int64_t>{1, 2, 3, 4}));
    for (const auto& reply : replies) EXPECT_EQ(reply.ok, true) << *reply.id;
    EXPECT_EQ(
        replies[2].payload,
        R"({"lines":[{"at":"2026-12-18T09:00:00Z","id":"l1","text":"hello","who":"person"}],"talk":"t1"})");
    // "took t1" stands before "stop t1": a verb has finished before the next one begins, not
    // merely started earlier.
    EXPECT_EQ(chat->called(),
              (std::vector<std::string>{"take t1", "took t1", "stop t1", "lines t1", "take t2", "took t2"}));
}

// A chat verb still queued when its link closes is not carried out (the application gave up on
// it), and the chat's stop-all comes after every verb of that link, never before one.
TEST(HelperHost, AClosedLinksQueuedChatVerbsGoAndTheChatStopsAfterThem) {
    LinkFixture f;
    auto chat = std::make_shared<testing::FakeChatHost>();
    chat->heldTalk = "t1";
    f.chat = chat;
    testing::GateOpener opener{chat->gate};
    f.listen();
    f.start();
    auto app = f.pair();
    ASSERT_TRUE(app);

    ASSERT_TRUE(app->send(request(1, "chat-turn", turnPayload("t1"))));
    ASSERT_TRUE(app->send(request(2, "chat-turn", turnPayload("t2"))));
    ASSERT_TRUE(test::eventually([&] { return chat->gate.waiting() == 1; }));
    // Frames are read in order, so an answer to the health request proves that the turn for t2 has
    // been read and is queued before the link is shut.
    EXPECT_EQ(ask(*app, request(3, "health")).id, 3);
    app->shutDown();
    ASSERT_TRUE(test::eventually([&] { return !f.host->linked(); }));
    EXPECT_EQ(chat->stopAlls.load(), 0) << "the stop-all waits behind the link's chat verbs";
    chat->gate.open();
    ASSERT_TRUE(test::eventually([&] { return chat->stopAlls.load() == 1; }));
    // The turn already running is carried through, the queued t2 never reaches the chat, and the
    // stop-all comes last.
    EXPECT_EQ(chat->called(), (std::vector<std::string>{"take t1", "took t1", "stopAll"}));
}

TEST(HelperHost, AnEndedEventTooLargeToSendGoesWithoutItsText) {
    LinkFixture f;
    f.listen();
    f.start();
    auto app = f.pair();
    ASSERT_TRUE(app);
    ASSERT_TRUE(f.hostLinked());
    // Of two events too large to send, the plain text one is dropped whole. The ended one goes out
    // stripped, so the application still learns that the turn is over. The first frame to arrive
    // is therefore the ended one, with no text key in its payload.
    f.host->pushChat(ChatEventWire{
        .talk = "t1", .turn = "u1", .kind = ChatEventKind::Text, .text = std::string(1100000, 'x')});
    f.host->pushChat(ChatEventWire{
        .talk = "t1", .turn = "u1", .kind = ChatEventKind::Ended, .text = std::string(1100000, 'x')});
    auto got = app->receive(5);
    ASSERT_TRUE(got);
    EXPECT_EQ(got->payload, R"({"kind":"ended","talk":"t1","turn":"u1"})");
}

TEST(HelperHost, SlowWorkNeverHoldsUpTheOtherVerbs) {
    LinkFixture f;
    auto work = std::make_shared<testing::FakeWorkHost>();
    // Six seconds is longer than the five the application waits, so the host has to answer for the
    // work host before it is done.
    work->delay = std::chrono::milliseconds(6000);
    f.work = work;
    f.listen();
    f.start();
    auto app = f.pair();
    ASSERT_TRUE(app);

    auto start = HelperHostClock::now();
    ASSERT_TRUE(app->send(request(1, "work-list")));
    ASSERT_TRUE(app->send(request(2, "work-start", startPayload())));
    ASSERT_TRUE(app->send(request(3, "health")));
    // A plain receive, because the test is about which reply comes first.
    auto first = app->receive(5);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->id, 3) << "health is answered before the slow verbs";
    EXPECT_LT(helperHostSince(start), 1.0);

    // Keyed by id, since the two late replies may arrive in either order.
    std::map<std::int64_t, HelperFrame> replies;
    for (int i = 0; i < 2; ++i) {
        auto got = app->receive(5);
        ASSERT_TRUE(got);
        replies[*got->id] = *got;
    }
    // Counted from before the first send. The work takes 6 s, so replies between 3.9 and 4.8 s can
    // only come from the host's own time limit.
    EXPECT_GT(helperHostSince(start), 3.9);
    EXPECT_LT(helperHostSince(start), 4.8) << "inside the application's 5 s";
    // The sentences differ by verb: a list that ran late is reported as busy, while a slow start
    // gets its own wording, as it may still take effect.
    EXPECT_EQ(replies[1].why, WorkSentences::kBusy);
    EXPECT_EQ(replies[2].why, WorkSentences::kSlowStart);
    // The operations were not cancelled: they finish on the work host.
    EXPECT_TRUE(test::eventually([&] {
        auto called = work->called();
        return std::find(called.begin(), called.end(), "start") != called.end();
    }));
}

TEST(HelperHost, WorkVerbsCheckTheirPayloadsAndCarryTheWorkHostsAnswers) {
    LinkFixture f;
    auto work = std::make_shared<testing::FakeWorkHost>();
    f.work = work;
    f.listen();
    f.start();
    auto app = f.pair();
    ASSERT_TRUE(app);
    // At most 256 closed folders are accepted. The second list is the first plus "/last", which
    // makes 257 and is refused.
    json closed256 = json::array(), closed257 = json::array();
    for (int i = 0; i < 256; ++i) closed256.push_back("/c" + std::to_string(i));
    closed257 = closed256;
    closed257.push_back("/last");
    struct Case {
        std::string verb;
        std::optional<std::string> payload;
        bool ok;
        std::string why;
        std::optional<std::string> answer;
    };
    // Refusals worked out from the payload sit beside answers carried from the work host. The
    // project must be an absolute path, so "rel/p" fails where "/p" passes. The ids "a..b" and
    // "-x" are turned down while "w1" is served. A missing payload is refused for work-check but
    // accepted for work-list and work-fresh, which need none.
    std::vector<Case> cases = {
        {"work-check",
         json{{"project", "rel/p"}, {"closed", json::array()}}.dump(),
         false,
         WorkSentences::kBadFolder,
         {}},
        {"work-check",
         json{{"project", "/p"}, {"closed", closed257}}.dump(),
         false,
         WorkSentences::kBadFolder,
         {}},
        {"work-check", {}, false, WorkSentences::kBadFolder, {}},
        {"work-check", json{{"project", "/p"}, {"closed", closed256}}.dump(), true, "",
         R"({"line":"Runs on a private copy.","way":"copy"})"},
        {"work-start", "not json", false, WorkSentences::kBadStart, {}},
        {"work-start", R"({"id":"w1"})", false, WorkSentences::kBadStart, {}},
        {"work-start", startPayload(), true, "", {}},
        {"work-list", {}, true, "", R"({"quietNow":[],"rows":[]})"},
        {"work-drive", R"({"id":"a..b"})", false, WorkSentences::kNoPiece, {}},
        {"work-drive", R"({"id":"-x"})", false, WorkSentences::kNoPiece, {}},
        {"work-drive", R"({"id":"w1"})", true, "", R"({"arguments":["terminal","claude","--resume","abc"]})"},
        {"work-reopen", R"({"id":"w1"})", false, WorkSentences::kUnreadable, {}},
        {"work-looked", R"({"id":"w1"})", true, "", {}},
        {"work-fresh", {}, true, "", {}},
    };
    std::int64_t id = 0;
    for (const auto& c : cases) {
        auto got = ask(*app, request(++id, c.verb, c.payload));
        EXPECT_EQ(got.ok, c.ok) << c.verb << " " << c.payload.value_or("");
        if (!c.ok) {
            EXPECT_EQ(got.why, c.why) << c.verb;
        }
        if (c.answer) {
            EXPECT_EQ(got.payload, c.answer) << c.verb;
        }
    }
    // Set after the table because the start in it has to succeed. From here the fake refuses, and
    // its own sentence must come back as the why.
    work->refuse = true;
    EXPECT_EQ(ask(*app, request(++id, "work-start", startPayload())).why, "That piece was started already.");
}

TEST(HelperHost, EndsOnTheThirdStrikeSinceTheLastPairing) {
    LinkFixture f;
    f.listen();
    f.start();
    auto wrong = LaunchSecret::generate();
    // Plays an application that turns the helper away: it takes the dial, reads the hello, and
    // answers "refused" with a reason where its proof would go.
    auto refuseOnce = [&](const std::string& why) {
        auto accepted = f.listener->accept(5000);
        ASSERT_TRUE(accepted && *accepted);
        auto hello = (*accepted)->receive(2);
        ASSERT_TRUE(hello);
        HelperFrame refused;
        refused.kind = "refused";
        refused.why = why;
        (*accepted)->send(refused);
        (*accepted)->shutDown();
    };
    // The count runs: this refusal is 1, the failed proof below is 2, and the pairing sets it back
    // to 0. Then "one" and "two" bring it to 2 again, and "three" ends the host.
    refuseOnce("the app is starting no helper now");
    EXPECT_FALSE(f.pair(wrong)) << "a failed proof is a strike";
    // A pairing and a lost link start the count again.
    auto app = f.pair();
    ASSERT_TRUE(app);
    app->shutDown();
    refuseOnce("one");
    refuseOnce("two");
    // Two strikes must leave the host running. This also shows that the lost link was no strike
    // itself, or "two" would have been the third.
    EXPECT_EQ(f.ending.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout);
    refuseOnce("three");
    // The ending carries the reason given with the last refusal, not the first.
    EXPECT_EQ(f.end(), (HelperHost::Ending{HelperHostKind::Refused, "three"}));
    auto log = testing::slurp(f.log->path());
    EXPECT_NE(log.find("the link to the app closed; dialling again"), std::string::npos);
    EXPECT_NE(log.find("the app refused this helper: three; exiting"), std::string::npos);
}

TEST(HelperHost, AnAppWithAnotherSecretEndsItAsChanged) {
    LinkFixture f;
    f.listen();
    f.start();
    auto wrong = LaunchSecret::generate();
    // Three failed proofs also end the host, but as AppChanged with no text, whereas a third
    // strike that was a refusal ends it as Refused.
    for (int i = 0; i < 3; ++i) EXPECT_FALSE(f.pair(wrong));
    EXPECT_EQ(f.end(), (HelperHost::Ending{HelperHostKind::AppChanged, {}}));
    EXPECT_NE(
        testing::slurp(f.log->path())
            .find(
                "the app on the socket does not hold this helper's secret (the app was restarted); exiting"),
        std::string::npos);
}

TEST(HelperHost, ALostLinkStopsTheHostedWorkAndDialsAgain) {
    LinkFixture f;
    auto chat = std::make_shared<testing::FakeChatHost>();
    auto work = std::make_shared<testing::FakeWorkHost>();
    f.chat = chat;
    f.work = work;
    f.listen();
    // One second keeps the orphan ending at the end of the test short, yet leaves time for the
    // second pairing.
    f.start(1.0);
    auto app = f.pair();
    ASSERT_TRUE(app);
    EXPECT_TRUE(f.hostLinked());
    app->shutDown();
    // Only a host that has dialled again can be accepted here.
    auto again = f.pair();
    ASSERT_TRUE(again);
    EXPECT_TRUE(test::eventually([&] { return chat->stopAlls.load() == 1; }));
    // Read without waiting, so the work host must have been told to stop by the time the chat's
    // stop-all is seen.
    EXPECT_EQ(work->stopAlls.load(), 1);
    // The second link is served as the first was.
    EXPECT_EQ(ask(*again, request(1, "health")).ok, true);
    // The application goes away for good: the orphan wait ends the helper.
    again->shutDown();
    // The listener has to go too; left open, it would let the next dial connect.
    f.listener->close();
    auto start = HelperHostClock::now();
    EXPECT_EQ(f.end(), (HelperHost::Ending{HelperHostKind::Orphaned, {}}));
    // The host's wait may begin a little before this clock does, so the bound is 0.9 and not the
    // full second.
    EXPECT_GT(helperHostSince(start), 0.9);
    EXPECT_NE(testing::slurp(f.log->path()).find("no app for 1 s; exiting"), std::string::npos);
    EXPECT_FALSE(f.host->linked());
}

TEST(HelperHost, StopFromAnotherThreadEndsItAtOnce) {
    LinkFixture f;
    f.listen();
    f.start();
    auto app = f.pair();
    ASSERT_TRUE(app);
    auto start = HelperHostClock::now();
    // The link is up and idle at this point, so the stop has to break off the host's wait for the
    // next frame. The one-second bound is far below the 60-second orphan wait, which rules that
    // out as the cause.
    f.host->stop();
    EXPECT_EQ(f.end(), (HelperHost::Ending{HelperHostKind::Stopped, {}}));
    EXPECT_LT(helperHostSince(start), 1.0);
}

TEST(HelperHost, PushesWithoutALinkAreDropped) {
    LinkFixture f;
    // Thirty seconds outlasts the pushes below, so they meet a host that is still running but has
    // no link.
    f.start(30);  // nothing listens
    f.host->pushChat(ChatEventWire{.talk = "t", .turn = "u", .kind = ChatEventKind::Ended});
    f.host->pushWork(WorkListWire{});
    f.desk->change({});
    EXPECT_FALSE(f.host->linked());
    // Needs no host: describe() puts the text between quotes as it stands, without escaping the
    // quotes inside it.
    HelperHost::Ending describe{HelperHostKind::Refused, "no \"x\""};
    EXPECT_EQ(describe.describe(), "refused(\"no \"x\"\")");
}

}  // namespace
}  // namespace velmor
