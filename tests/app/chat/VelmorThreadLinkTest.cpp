// Whole turns through the real helper link against a scripted helper peer: a reply streams in,
// ends, and the day takes the turn's lines over from the helper's kept lines; a helper that goes
// away mid-turn ends the turn once with the lost-touch line, and the next turn goes on.
#include <gtest/gtest.h>

#include <QTest>
#include <atomic>
#include <mutex>
#include <thread>

#include "Velmor/chat/ChatAssembly.h"
#include "Velmor/link/VelmorHelperLink.h"
#include "shared/chat/ChatWire.h"
#include "tests/app/chat/ChatFixture.h"
#include "tests/app/link/TestHelperPeer.h"
#include "tests/shared/link/LinkTestSupport.h"
#include "tests/support/WaitFor.h"

namespace velmor {
namespace {

using testing::FakeLauncher;
using testing::replyTo;

// Made before the chat fixture, which is handed its link.
struct RealLink {
    // Declared first, so it is destroyed last: the folder that holds the socket outlives the link
    // using it.
    test::TempFolder socketDir;
    std::shared_ptr<FakeLauncher> launcher = std::make_shared<FakeLauncher>();
    std::unique_ptr<VelmorHelperLink> helperLink;
    std::unique_ptr<LinkChatHelper> chatLink;
    std::mutex lock;
    std::vector<nlohmann::json> turns;
    // While this is false the handler refuses "chat-lines", so text seen before the end of a turn
    // can only have come from the pushed events.
    std::atomic<bool> turnDone{false};

    RealLink() {
        // Runs on a peer's thread, so whatever it shares with the test is either under `lock` or
        // atomic. Only "chat-turn" is recorded; a verb not named here gets a plain yes.
        launcher->handler = [this](const HelperFrame& request) -> std::optional<HelperFrame> {
            if (request.verb == "chat-turn") {
                std::lock_guard g(lock);
                turns.push_back(nlohmann::json::parse(request.payload.value_or("{}")));
                return replyTo(request, true);
            }
            if (request.verb == "chat-lines") {
                if (!turnDone) return replyTo(request, false, std::nullopt, std::string("no lines"));
                // The talk is echoed from the request, so the lines answer for whichever
                // conversation the app asked about.
                const auto talk = nlohmann::json::parse(*request.payload)["talk"];
                nlohmann::json lines = {
                    {"talk", talk},
                    {"lines",
                     {{{"at", "2026-03-02T10:00:00Z"}, {"who", "person"}, {"text", "hello"}, {"id", "k1"}},
                      {{"at", "2026-03-02T10:00:02Z"}, {"who", "agent"}, {"text", "Hello!"}, {"id", "k2"}}}}};
                return replyTo(request, true, lines.dump());
            }
            return replyTo(request, true);
        };
        VelmorHelperLink::Deps setup;
        setup.socketPath = socketDir / "velmor-helper.sock";
        setup.helperPath = "/usr/lib/velmor/velmor-helper";
        setup.launcher = launcher;
        setup.log = [](const std::string&) {};
        helperLink = std::make_unique<VelmorHelperLink>(std::move(setup));
        chatLink = std::make_unique<LinkChatHelper>(*helperLink);
    }
    // The peers' threads answer through `lock` and `turns`: end them before those go.
    ~RealLink() {
        // `chatLink` is built over `*helperLink` and so goes before it. The launcher goes last, as
        // its handler captures `this`.
        chatLink.reset();
        helperLink.reset();
        launcher.reset();
    }
};

class LinkTurn : public ::testing::Test, protected RealLink, protected test::ChatFixture {
protected:
    // Bases are built in the order they are listed, so `chatLink` already exists when ChatFixture
    // takes it; swapping the two bases would hand over a pointer from an unbuilt member.
    LinkTurn() : test::ChatFixture(chatLink.get()) { ChatAssembly::follow(*helperLink, *thread); }
    ~LinkTurn() override {
        // This body runs before either base is torn down, so the thread goes while the link it was
        // joined to by `follow` still stands. RealLink resets `helperLink` again later, which does
        // nothing on an empty pointer.
        thread.reset();
        helperLink.reset();
    }

    bool paired() {
        // qWaitFor keeps the Qt event loop turning while it polls, and gives false if pairing has
        // not come within 10 seconds.
        return QTest::qWaitFor([&] { return helperLink->state().kind == HelperLinkState::Kind::Paired; },
                               10000);
    }
    // The handler appends from another thread, so even reading the size needs the lock.
    std::size_t turnCount() {
        std::lock_guard g(lock);
        return turns.size();
    }
    void push(const nlohmann::json& event) {
        HelperFrame f;
        f.kind = "chat";
        f.payload = event.dump();
        // A failed ASSERT here leaves only `push`, not the test that called it; the test then
        // usually fails at its next wait.
        ASSERT_TRUE(launcher->lastPeer()->send(f));
    }
    nlohmann::json event(const std::string& turn, const std::string& kind, nlohmann::json more = {}) {
        // A default `more` is JSON null, made an object here. The three common fields are set last
        // and so win over fields of the same name from the caller.
        if (more.is_null()) more = nlohmann::json::object();
        more["talk"] = talk();
        more["turn"] = turn;
        more["kind"] = kind;
        return more;
    }
};

TEST_F(LinkTurn, AHelloStreamsEndsDoneAndTheDayReloadsWithItsLines) {
    helperLink->start();
    ASSERT_TRUE(paired());
    thread->appear();
    // The day is loaded while the helper still answers "no lines", so the two entries found at the
    // end must come from a later read.
    ASSERT_TRUE(
        ::velmor::test::waitFor([&] { return thread->phase() == VelmorThread::Phase::Loaded; }, 5000));

    thread->send("hello", {}, false);
    ASSERT_TRUE(::velmor::test::waitFor([&] { return turnCount() == 1; }, 5000));
    nlohmann::json turn;
    {
        // Copied under the lock, so the checks below can read it without holding the lock.
        std::lock_guard g(lock);
        turn = turns[0];
    }
    // The record the helper gets passes the helper's own check.
    auto wire = ChatTurnWire::fromJson(turn);
    ASSERT_TRUE(wire);
    // `valid` gives back a complaint, or nothing when the record is good. The streamed part is
    // evaluated only on failure, so the dereference never meets an empty result.
    EXPECT_FALSE(ChatWire::valid(*wire)) << *ChatWire::valid(*wire);
    const std::string id = wire->turn;

    push(event(id, "started"));
    push(event(id, "text", {{"text", "Hel"}}));
    push(event(id, "text", {{"text", "lo!"}}));
    // "Hel" and "lo!" must join to "Hello!". Each pass also moves the fixture's clock by 0.1, so
    // work the thread has timed on that clock can run.
    ASSERT_TRUE(::velmor::test::waitFor(
        [&] {
            clock.advance(0.1);
            return thread->live() && thread->live()->reply && thread->live()->reply->text == "Hello!";
        },
        5000));
    // Set before "ended" goes out, because the app may ask for the kept lines as soon as it sees
    // the end and would otherwise be told "no lines".
    turnDone = true;
    push(event(id, "ended", {{"reason", "done"}, {"text", "Hello!"}}));
    // Both conditions matter: the turn has stopped, and its live copy has given way to the day's
    // own lines.
    ASSERT_TRUE(::velmor::test::waitFor([&] { return !thread->running() && !thread->live(); }, 5000));
    ASSERT_EQ(thread->days().size(), 1u);
    ASSERT_EQ(thread->days()[0].entries.size(), 2u);
    EXPECT_EQ(thread->days()[0].entries[1].text, "Hello!");
    // The scripted lines carry no reply field, so the tie from the answer to the question is
    // worked out on the app's side.
    EXPECT_EQ(thread->days()[0].entries[1].replyTo, thread->days()[0].entries[0].id);
}

// A relaunch reads today while the helper is still starting: the runner's record holds only a
// reminder line, and the conversation, which the helper keeps, joins the day once it pairs.
TEST_F(LinkTurn, TodayReadBeforeTheHelperPairedTakesItsLinesOnPairing) {
    runner.days[today()] = {test::line("r1", "velmor", "Stretch now", "reminder")};
    // The lines are on offer from the start, so only the unstarted helper keeps them out of the
    // first read.
    turnDone = true;
    thread->appear();
    ASSERT_TRUE(
        ::velmor::test::waitFor([&] { return thread->phase() == VelmorThread::Phase::Loaded; }, 5000));
    ASSERT_EQ(thread->days().size(), 1u);
    ASSERT_EQ(thread->days()[0].entries.size(), 1u);

    helperLink->start();
    ASSERT_TRUE(paired());
    // One reminder from the runner plus two lines from the helper make three entries, still in a
    // single day.
    ASSERT_TRUE(::velmor::test::waitFor(
        [&] { return thread->days().size() == 1 && thread->days()[0].entries.size() == 3; }, 5000));
    std::vector<std::string> texts;
    for (const auto& e : thread->days()[0].entries) texts.push_back(e.text);
    EXPECT_NE(std::find(texts.begin(), texts.end(), "hello"), texts.end());
    EXPECT_NE(std::find(texts.begin(), texts.end(), "Hello!"), texts.end());
    EXPECT_NE(std::find(texts.begin(), texts.end(), "Stretch now"), texts.end());
}

TEST_F(LinkTurn, AHelperLostMidTurnEndsItOnceAndTheNextTurnGoesOn) {
    helperLink->start();
    ASSERT_TRUE(paired());
    thread->appear();
    thread->send("long task", {}, false);
    // The peer records the turn before its reply goes out, so a count of 1 does not yet mean the
    // app has the acceptance.
    ASSERT_TRUE(::velmor::test::waitFor([&] { return turnCount() == 1; }, 5000));
    // The acceptance arrives before the helper goes.
    VELMOR_WAIT_EQ(helperLink->requestsWaiting(), 0u, 30000);
    launcher->lastPeer()->close();
    ASSERT_TRUE(::velmor::test::waitFor([&] { return !thread->running(); }, 10000));
    // Unlike a turn that ends well, a failed one keeps its live reply, which is where the note is
    // shown.
    ASSERT_TRUE(thread->live() && thread->live()->reply);
    EXPECT_EQ(thread->live()->reply->note, VelmorThread::kLostTouch);
    EXPECT_EQ(thread->live()->reply->state, VelmorChatMessage::State::Failed);

    // The test does not call `start` again: the link has to come back by itself.
    ASSERT_TRUE(paired());
    thread->send("go on", {}, false);
    // The handler belongs to the launcher, not to one peer, so the count runs on across the lost
    // helper and its successor.
    ASSERT_TRUE(::velmor::test::waitFor([&] { return turnCount() == 2; }, 10000));
    EXPECT_TRUE(thread->running());
}

TEST_F(LinkTurn, AFloodOfTextFramesArrivesWholeAndInOrder) {
    helperLink->start();
    ASSERT_TRUE(paired());
    thread->appear();
    thread->send("stream", {}, false);
    ASSERT_TRUE(::velmor::test::waitFor([&] { return turnCount() == 1; }, 5000));
    nlohmann::json turn;
    {
        std::lock_guard g(lock);
        turn = turns[0];
    }
    const std::string id = turn["turn"].get<std::string>();
    push(event(id, "started"));
    // A minute's worth at a thousand frames a second, pieces of one to three bytes, sent as fast as
    // the socket takes them while the app reads on its own thread.
    const char* const pieces[] = {"a", "\u00e9", "\u20ac", "7", " "};
    // Five pieces take 1 + 2 + 3 + 1 + 1 = 8 bytes, so 60000 frames are 12000 rounds, or 96000
    // bytes of text.
    constexpr int kFrames = 60000;
    std::string sent;
    for (int i = 0; i < kFrames; ++i) sent += pieces[i % 5];
    std::atomic<bool> allSent{false};
    // A failed send is flagged here and asserted after the join, as a fatal assertion on the
    // sender's thread would not end the test.
    std::atomic<bool> sendFailed{false};
    std::thread sender([&] {
        for (int i = 0; i < kFrames && !sendFailed; ++i) {
            HelperFrame f;
            f.kind = "chat";
            f.payload = event(id, "text", {{"text", pieces[i % 5]}}).dump();
            if (!launcher->lastPeer()->send(f)) sendFailed = true;
        }
        allSent = true;
    });
    // Each pass compares only sizes, which is cheap; the full text is compared once at the end,
    // and that is what proves the order.
    const bool whole = QTest::qWaitFor(
        [&] {
            clock.advance(0.05);
            return allSent && thread->live() && thread->live()->reply &&
                   thread->live()->reply->text.size() == sent.size();
        },
        180000);
    // Joined before the first ASSERT: returning early with a joinable std::thread would end the
    // whole process.
    sender.join();
    ASSERT_FALSE(sendFailed);
    ASSERT_TRUE(whole) << "shown "
                       << (thread->live() && thread->live()->reply ? thread->live()->reply->text.size() : 0)
                       << " of " << sent.size() << " bytes";
    EXPECT_EQ(thread->live()->reply->text, sent);
    // No "ended" was pushed, so the turn must still be open, and the flood must not have cost the
    // link its pairing.
    EXPECT_TRUE(thread->running());
    EXPECT_EQ(helperLink->state().kind, HelperLinkState::Kind::Paired);
}

}  // namespace
}  // namespace velmor
