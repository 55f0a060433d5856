/*
 * Runs VelmorHelperLink against an in-process helper over real sockets and checks its life from
 * start and pairing through requests, pushes and dropped links to the stop. The fixture's launcher
 * starts a peer on its own thread, and that peer asks the fixture's answer() what to reply. So a
 * test sets replies and cards first, calls start(), waits for the state it needs, and then looks
 * at the results, the log or the peer's list of requests. Failures are driven through the
 * launcher's switches, the listener hook and the fixture's clock.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <QSignalSpy>
#include <QTest>
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <fstream>
#include <nlohmann/json.hpp>
#include <thread>

#include "Velmor/chat/ChatHelperLink.h"
#include "Velmor/core/FakeClock.h"
#include "Velmor/link/VelmorHelperLink.h"
#include "Velmor/schedule/WorkHelperLink.h"
#include "shared/agent/TerminalCommand.h"
#include "shared/cards/CardAnswerWire.h"
#include "shared/link/FrameCodec.h"
#include "shared/link/SocketListener.h"
#include "shared/link/SocketTransport.h"
#include "tests/app/link/TestHelperPeer.h"
#include "tests/shared/link/LinkTestSupport.h"
#include "tests/support/Eventually.h"
#include "tests/support/WaitFor.h"

namespace velmor {
namespace {

using Failure = HelperWire::Failure;
using LinkKind = HelperLinkState::Kind;
using testing::FakeLauncher;
using testing::replyTo;

// Complete enough to survive the trip through CardFacts::listToText and back; the push test shows
// a card with an id alone being dropped.
CardFacts card(const std::string& id) {
    CardFacts c;
    c.id = id;
    c.session = "s";
    c.folder = "/home/u/project";
    c.kind = CardKind::Exit;
    c.tool = "WebFetch";
    c.detail = "https://example.com";
    c.choices = {CardChoice::Once, CardChoice::No};
    return c;
}

// handlerLock guards what the peer's thread reads to answer, logLock the lines the link logs. A
// test that changes helperCards while a peer is running has to take handlerLock; replies set
// before start() need no lock.
class HelperLinkTest : public ::testing::Test {
protected:
    void SetUp() override {
        launcher = std::make_shared<FakeLauncher>();
        launcher->handler = [this](const HelperFrame& request) { return answer(request); };
    }
    // The peers' threads answer through this fixture: end them before its members go.
    void TearDown() override { launcher.reset(); }

    std::unique_ptr<VelmorHelperLink> makeLink(
        Clock* timers = nullptr, const std::function<void(VelmorHelperLink::Deps&)>& adjust = {}) {
        VelmorHelperLink::Deps setup;
        setup.timers = timers;
        setup.socketPath = dir / "velmor-helper.sock";
        setup.helperPath = "/usr/lib/velmor/velmor-helper";
        setup.launcher = launcher;
        // Short, so a missing helper or reply shows in under two seconds. The two request limits
        // differ so that a test can tell which one a verb was given.
        setup.pairWait = 0.5;
        setup.requestWait = 0.4;
        setup.slowRequestWait = 1.5;
        // The clock the link counts its starts by stands still until a test adds to it, while the
        // pairing wait runs out in real time when no timers are passed in. Five minutes can thus
        // pass in one line.
        setup.now = [this] { return clock; };
        setup.log = [this](const std::string& line) {
            std::lock_guard guard(logLock);
            logLines.push_back(line);
        };
        // Last, so a test can replace any default above.
        if (adjust) adjust(setup);
        return std::make_unique<VelmorHelperLink>(std::move(setup));
    }

    // The peer's side of each request, on the peer's thread.
    std::optional<HelperFrame> answer(const HelperFrame& request) {
        std::lock_guard guard(handlerLock);
        // Cards come from helperCards and are looked at first, so an entry for this verb in
        // replies would go unused. A verb with no entry gets a plain yes with no payload. An entry
        // runs with handlerLock held, so one that blocks also blocks a test wanting that lock.
        if (request.verb == "cards") return replyTo(request, true, CardFacts::listToText(helperCards));
        auto it = replies.find(*request.verb);
        if (it == replies.end()) return replyTo(request, true);
        return it->second(request);
    }

    bool hasLog(const std::string& line) {
        std::lock_guard guard(logLock);
        return std::find(logLines.begin(), logLines.end(), line) != logLines.end();
    }
    bool waitPaired(VelmorHelperLink& link) {
        return QTest::qWaitFor([&] { return link.state().kind == LinkKind::Paired; }, 5000);
    }

    test::TempFolder dir;
    std::shared_ptr<FakeLauncher> launcher;
    std::chrono::steady_clock::time_point clock = std::chrono::steady_clock::now();
    std::mutex logLock;
    std::vector<std::string> logLines;
    std::mutex handlerLock;
    std::vector<CardFacts> helperCards;
    std::map<std::string, std::function<std::optional<HelperFrame>(const HelperFrame&)>> replies;
};

TEST_F(HelperLinkTest, StartsTheHelperThroughTheRunnerAndPairs) {
    helperCards = {card("c1"), card("c2")};
    auto link = makeLink();
    QSignalSpy workWanted(link.get(), &VelmorHelperLink::workRefreshWanted);
    link->start();
    // start() has already run the launcher when it returns, so neither the state nor the recorded
    // run needs waiting for.
    EXPECT_EQ(link->state(), HelperLinkState::starting());
    ASSERT_EQ(launcher->runs.size(), 1u);
    EXPECT_EQ(
        launcher->runs[0].arguments,
        (std::vector<std::string>{"helper", "start", "/usr/lib/velmor/velmor-helper", link->socketPath()}));
    // The 64 characters of the secret and one more to end the line. The loop further down cuts off
    // that last character and looks for the rest in the log, where the secret must not appear.
    EXPECT_EQ(launcher->runs[0].input.size(), 65u);
    ASSERT_TRUE(waitPaired(*link));
    EXPECT_EQ(link->state(), HelperLinkState::paired(5000));
    EXPECT_TRUE(hasLog("Helper link: starting the helper (start 1)"));
    EXPECT_TRUE(hasLog("Helper link: paired with the helper (pid 5000)"));
    ASSERT_TRUE(::velmor::test::waitFor([&] { return link->cards().size() == 2; }, 3000));
    EXPECT_EQ(workWanted.count(), 1);
    for (const auto& line : logLines)
        EXPECT_EQ(line.find(launcher->runs[0].input.substr(0, 64)), std::string::npos);

    struct stat st {};
    // Read and write for the owner alone: on Linux, connecting to a socket file needs write
    // permission on it, so other ordinary users cannot dial.
    ASSERT_EQ(::lstat(link->socketPath().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // start() while paired changes nothing.
    link->start();
    EXPECT_EQ(launcher->runs.size(), 1u);
}

TEST_F(HelperLinkTest, StartFailuresEndInFailedWithTheirReason) {
    {
        // Refused at the first question: the runner does not know the verb, so the reason tells
        // the user to update.
        launcher->takesHelper = false;
        auto link = makeLink();
        link->start();
        EXPECT_EQ(link->state(),
                  HelperLinkState::failed(
                      "the installed helper script cannot start the helper yet: update the helper"));
        launcher->takesHelper = true;
    }
    {
        VelmorHelperLink::Deps setup;
        // No helperPath is set here, and that alone must fail the start with a reason of its own.
        setup.socketPath = dir / "velmor-helper.sock";
        setup.launcher = launcher;
        setup.log = [](const std::string&) {};
        VelmorHelperLink link(std::move(setup));
        link.start();
        EXPECT_EQ(link.state(),
                  HelperLinkState::failed("this copy of Velmor has no helper program inside it"));
    }
    {
        // The verb is known this time but the run does not begin, which gets a different reason
        // from an outdated script.
        launcher->begins = false;
        auto link = makeLink();
        link->start();
        EXPECT_EQ(link->state(),
                  HelperLinkState::failed("the helper script is not installed or could not be started"));
        launcher->begins = true;
    }
    {
        VelmorHelperLink::Deps setup;
        // The address of a Unix socket has room for 108 bytes on Linux, so a file name of 120
        // letters cannot fit whatever the folder is.
        setup.socketPath = dir.path() + "/" + std::string(120, 's');
        setup.helperPath = "/x";
        setup.launcher = launcher;
        setup.log = [](const std::string&) {};
        VelmorHelperLink link(std::move(setup));
        link.start();
        EXPECT_EQ(link.state(),
                  HelperLinkState::failed("the helper's socket did not open: the socket path is too long"));
    }
}

TEST_F(HelperLinkTest, RunnerEndingsCountOnlyForTheCurrentStart) {
    launcher->dials = false;
    auto link = makeLink();
    link->start();
    ASSERT_EQ(launcher->endings.size(), 1u);
    // Code 0 says the script did its part; the helper has yet to dial, so the link goes on
    // waiting.
    launcher->endings[0]({0, std::nullopt});
    EXPECT_EQ(link->state().kind, LinkKind::Starting);
    // A code other than 0 ends the start. Text that came with it becomes the reason; the second
    // start below has none and gets a general sentence.
    launcher->endings[0]({3, std::string("The runner refused: no helper there.")});
    EXPECT_EQ(link->state(), HelperLinkState::failed("The runner refused: no helper there."));
    EXPECT_TRUE(hasLog("Helper link: The runner refused: no helper there."));

    link->start();
    ASSERT_EQ(launcher->endings.size(), 2u);
    launcher->endings[1]({1, std::nullopt});
    EXPECT_EQ(link->state(), HelperLinkState::failed("the helper script could not start the helper"));
    // An ending from an older start changes nothing.
    link->start();
    // endings[1] failed the link a moment ago, while its start was the current one. Now a third
    // start is under way, and the same call is ignored.
    launcher->endings[1]({1, std::nullopt});
    EXPECT_EQ(link->state().kind, LinkKind::Starting);
}

TEST_F(HelperLinkTest, AHelperThatNeverDialsIsStartedAgainUpToThreeTimes) {
    launcher->dials = false;
    auto link = makeLink();
    link->start();
    // Three pairing waits of 0.5 s run out, the first two each followed by a new start, so Failed
    // comes after about 1.5 s. The clock has not moved, so the three starts fall inside the 5
    // minutes.
    ASSERT_TRUE(::velmor::test::waitFor([&] { return link->state().kind == LinkKind::Failed; }, 5000));
    EXPECT_EQ(link->state(), HelperLinkState::failed("the helper did not stay up: 3 starts in 5 minutes"));
    EXPECT_EQ(launcher->runs.size(), 3u);
    EXPECT_TRUE(hasLog("Helper link: starting the helper (start 3)"));
    // The pairing wait of 0.5 s is written without decimals, hence the 0.
    EXPECT_TRUE(hasLog("Helper link: no helper paired in 0 s"));
    // Three different secrets.
    EXPECT_NE(launcher->runs[0].input, launcher->runs[1].input);
    EXPECT_NE(launcher->runs[1].input, launcher->runs[2].input);

    // A new start begins a new history.
    logLines.clear();
    link->start();
    EXPECT_TRUE(hasLog("Helper link: starting the helper (start 1)"));
    link->stop();
}

// A helper waiting for an earlier one to finish shutting down has not paired yet: starting another
// beside it would only spend a start. It is waited for while it runs, up to a bound.
TEST_F(HelperLinkTest, AHelperThatStillRunsIsWaitedForBeforeAnotherStart) {
    launcher->dials = false;
    // A real process is needed because the link looks up whether the reported pid still runs. The
    // child calls nothing but pause and _exit, which stay usable after a fork in a program with
    // threads; _exit also keeps the test program's exit handlers from running in the child.
    const pid_t waiting = ::fork();
    ASSERT_GE(waiting, 0);
    if (waiting == 0) {
        ::pause();
        ::_exit(0);
    }
    // Ends and collects the child even when an ASSERT leaves the test early. A pid of 0 or below
    // turns it off.
    struct Reaper {
        pid_t pid;
        ~Reaper() {
            if (pid <= 0) return;
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
    } reaper{waiting};
    const std::string stillRuns =
        "Helper link: the helper (pid " + std::to_string(waiting) + ") has not paired yet and still runs";
    auto countLog = [&](const std::string& line) {
        std::lock_guard guard(logLock);
        return std::count(logLines.begin(), logLines.end(), line);
    };
    auto link = makeLink();
    link->start();
    ASSERT_EQ(launcher->endings.size(), 1u);
    // The third value is the pid of the started helper. A pairing wait that runs out now finds it
    // running, logs the line and waits again, so three lines mean three waits without a new start.
    launcher->endings[0]({0, std::nullopt, waiting});
    ASSERT_TRUE(::velmor::test::waitFor([&] { return countLog(stillRuns) >= 3; }, 10000));
    EXPECT_EQ(launcher->runs.size(), 1u);
    EXPECT_EQ(link->state().kind, LinkKind::Starting);

    // Past the bound it is started again, even though the first still runs.
    clock += std::chrono::seconds(static_cast<int>(VelmorHelperLink::kStillStartingSeconds) + 1);
    ASSERT_TRUE(::velmor::test::waitFor([&] { return launcher->runs.size() == 2; }, 5000));
    EXPECT_TRUE(hasLog("Helper link: starting the helper (start 2)"));

    // A started helper that has gone is not waited for.
    ASSERT_EQ(launcher->endings.size(), 2u);
    ::kill(waiting, SIGKILL);
    ::waitpid(waiting, nullptr, 0);
    // A killed child keeps its pid until waitpid collects it. That has just happened, so the
    // number may go to another process, which the Reaper must not kill.
    reaper.pid = -1;
    launcher->endings[1]({0, std::nullopt, waiting});
    ASSERT_TRUE(::velmor::test::waitFor([&] { return launcher->runs.size() == 3; }, 5000));
    link->stop();
}

TEST_F(HelperLinkTest, StartsOlderThanTheWindowNoLongerCount) {
    launcher->dials = false;
    auto link = makeLink();
    link->start();
    // Two starts lie in the window at this moment. The clock then jumps by the full 300 s, so
    // starts 3 and 4 count as the first and second of a new window. With the old ones still
    // counted, the third would have been the last and the link would end in Failed.
    ASSERT_TRUE(::velmor::test::waitFor([&] { return launcher->runs.size() == 2; }, 3000));
    clock += std::chrono::seconds(300);
    ASSERT_TRUE(::velmor::test::waitFor([&] { return launcher->runs.size() == 4; }, 3000));
    EXPECT_EQ(link->state().kind, LinkKind::Starting);
    link->stop();
}

TEST_F(HelperLinkTest, AHelperOfAnOlderStartFailsToPair) {
    launcher->dials = false;
    auto link = makeLink();
    link->start();
    ASSERT_TRUE(::velmor::test::waitFor([&] { return launcher->runs.size() == 2; }, 3000));
    // The secret of the first start, used while the second is waiting. The peer checks the link's
    // proof, finds it made with another secret and closes, so the two sides report different
    // things: the peer a failed proof, the link a closed connection.
    auto oldSecret = *LaunchSecret::fromStdinLine(launcher->runs[0].input);
    testing::TestHelperPeer late(link->socketPath(), oldSecret, 77, nullptr);
    late.run();
    ASSERT_TRUE(::velmor::test::waitFor([&] { return !late.pairResult().empty(); }, 3000));
    late.close();
    EXPECT_EQ(late.pairResult(), "the other side did not prove the secret");
    EXPECT_EQ(link->state().kind, LinkKind::Starting);
    EXPECT_TRUE(::velmor::test::waitFor(
        [&] { return hasLog("Helper link: a link did not pair (the other side closed the link)"); }, 3000));
    link->stop();
}

TEST_F(HelperLinkTest, ConnectionsWhileNoStartIsUnderWayAreRefused) {
    launcher->takesHelper = false;
    auto link = makeLink();
    // Open the listener through a successful start, then fail.
    launcher->takesHelper = true;
    // The socket opens before the launcher is asked to run and stays open after this failure, so a
    // dial still connects and gets its refusal in words.
    launcher->begins = false;
    link->start();
    ASSERT_EQ(link->state().kind, LinkKind::Failed);
    auto channel = SocketTransport(link->socketPath()).dial(1);
    ASSERT_TRUE(channel);
    auto refused = (*channel)->receive(3);
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->kind, "refused");
    EXPECT_EQ(refused->why, "the app is starting no helper now");
    // The refusal is the last frame; after it the link closes the connection.
    EXPECT_EQ((*channel)->receive(2).failure(), Failure::closed());
}

TEST_F(HelperLinkTest, ANinthHandshakeIsClosedWithoutAFrame) {
    launcher->begins = false;
    auto link = makeLink();
    link->start();
    std::vector<std::shared_ptr<HelperChannel>> silent;
    // These dial and say nothing, so they take up the places for unproven connections. The 8 here
    // has to match kMaxProving, or the wait below runs out.
    for (int i = 0; i < 8; ++i) silent.push_back(*SocketTransport(link->socketPath()).dial(1));
    VELMOR_WAIT_EQ(link->provingNow(), VelmorHelperLink::kMaxProving, 30000);
    auto ninth = SocketTransport(link->socketPath()).dial(1);
    ASSERT_TRUE(ninth);
    // The failure must be a close, not a timeout: a connection over the limit is dropped within
    // the 0.8 s and does not get the refusal that the other eight receive.
    auto got = (*ninth)->receive(0.8);
    EXPECT_EQ(got.failure(), Failure::closed());
    for (auto& s : silent) EXPECT_EQ(s->receive(3)->kind, "refused");
}

TEST_F(HelperLinkTest, AListenerThatStopsAcceptingFailsTheLinkAndIsReplacedByTheNextStart) {
    struct BrokenListener final : HelperListener {
        std::atomic<bool> closed{false};
        // EMFILE means the process has no file descriptors left; its number on Linux is the 24 in
        // the reason below. It comes back at each call, so the link cannot get past it by trying
        // again.
        WireResult<std::shared_ptr<HelperChannel>> accept(int) override { return Failure::io(EMFILE); }
        void close() override { closed = true; }
        bool isClosed() const override { return closed; }
    };
    int opened = 0;
    std::shared_ptr<BrokenListener> last;
    launcher->dials = false;
    VelmorHelperLink::Deps setup;
    setup.socketPath = dir / "velmor-helper.sock";
    setup.helperPath = "/x";
    setup.launcher = launcher;
    setup.log = [](const std::string&) {};
    setup.openListener = [&](const std::string&) -> WireResult<std::shared_ptr<HelperListener>> {
        ++opened;
        last = std::make_shared<BrokenListener>();
        return std::shared_ptr<HelperListener>(last);
    };
    VelmorHelperLink link(std::move(setup));
    link.start();
    ASSERT_TRUE(::velmor::test::waitFor([&] { return link.state().kind == LinkKind::Failed; }, 3000));
    EXPECT_EQ(link.state().reason, "the helper's socket stopped accepting (a socket call failed (errno 24))");
    EXPECT_TRUE(last->closed);
    link.start();
    // The failed listener was closed, so the second start has to open another; reusing it would
    // leave opened at 1.
    EXPECT_EQ(opened, 2);
}

TEST_F(HelperLinkTest, RequestsAreMatchedByIdInAnyOrder) {
    std::mutex heldLock;
    std::vector<HelperFrame> held;
    replies["work-list"] = [&](const HelperFrame& r) -> std::optional<HelperFrame> {
        std::lock_guard guard(heldLock);
        held.push_back(r);
        // Returning nothing leaves the first request open; its reply goes out when the second
        // request arrives.
        if (held.size() < 2) return std::nullopt;
        // Answer the later request first, each with its own id as payload.
        EXPECT_EQ(*held[1].id, *held[0].id + 1);
        // Sent directly from the peer's thread, ahead of the reply returned below, so the later id
        // reaches the link first. The peer calls its handler without holding its own lock, so
        // using the peer here does not block.
        launcher->lastPeer()->send(replyTo(held[1], true, std::to_string(*held[1].id)));
        return replyTo(held[0], true, std::to_string(*held[0].id));
    };
    auto link = makeLink();
    link->start();
    ASSERT_TRUE(waitPaired(*link));
    std::vector<std::pair<std::int64_t, std::string>> got;
    for (int i = 0; i < 2; ++i)
        link->request("work-list", std::nullopt, [&](WireResult<HelperFrame> reply) {
            ASSERT_TRUE(reply);
            got.emplace_back(*reply->id, *reply->payload);
        });
    ASSERT_TRUE(::velmor::test::waitFor([&] { return got.size() == 2; }, 3000));
    // The first answer to come in carries the higher id, so the replies really crossed.
    EXPECT_EQ(got[0].first, got[1].first + 1);
    for (const auto& [id, payload] : got) EXPECT_EQ(std::to_string(id), payload);
}

TEST_F(HelperLinkTest, AListenerThatAsksTheMomentTheLinkPairsIsAnswered) {
    replies["work-list"] = [&](const HelperFrame& r) -> std::optional<HelperFrame> {
        return replyTo(r, true, "asked at pairing");
    };
    auto link = makeLink();
    std::optional<std::string> answer;
    bool asked = false;
    // As a page showing the add-on switches does: it asks the helper as soon as it hears of the pairing.
    QObject::connect(link.get(), &VelmorHelperLink::stateChanged, link.get(), [&] {
        // The flag keeps it to one request should the signal come again. The request is made from
        // inside the signal, so the link has to be ready to send before it tells its listeners
        // that it has paired.
        if (asked || link->state().kind != LinkKind::Paired) return;
        asked = true;
        link->request("work-list", std::nullopt, [&](WireResult<HelperFrame> reply) {
            // A failure gets its own word, so it cannot pass for an empty reply.
            answer = reply ? reply->payload.value_or("") : std::string("failed");
        });
    });
    link->start();
    ASSERT_TRUE(waitPaired(*link));
    ASSERT_TRUE(::velmor::test::waitFor([&] { return answer.has_value(); }, 3000));
    EXPECT_EQ(*answer, "asked at pairing");
}

TEST_F(HelperLinkTest, SlowVerbsGetTheLongerLimitAndOthersTimeOut) {
    // The peer holds each reply until the test lets it go; the limits run on a clock the test moves.
    std::atomic<bool> release{false};
    std::atomic<int> held{0};
    // Runs on the peer's thread with handlerLock held, so while a reply is held the peer reads
    // nothing further. The counter tells the test that the request has arrived.
    auto heldReply = [&](const HelperFrame& r) -> std::optional<HelperFrame> {
        ++held;
        // Polled: the peer's thread has nothing else to wait on.
        test::eventually([&] { return release.load(); });
        return replyTo(r, true);
    };
    replies["chat-turn"] = heldReply;
    replies["servers"] = heldReply;
    // Declared before the link, so it outlives the link that was given a pointer to it.
    FakeClock timers;
    auto link = makeLink(&timers);
    link->start();
    ASSERT_TRUE(waitPaired(*link));
    EXPECT_EQ(link->requestLimit("chat-turn"), 1.5);
    EXPECT_EQ(link->requestLimit("servers"), 0.4);
    // Every work verb waits on the helper's own bounded wait, so each gets the longer limit.
    for (const char* verb :
         {"work-check", "work-start", "work-list", "work-drive", "work-reopen", "work-looked", "work-fresh"})
        EXPECT_EQ(link->requestLimit(verb), 1.5) << verb;

    // Two layers: the outer one is filled when the callback has run, the inner one holds a
    // sentence if the message failed.
    std::optional<std::optional<std::string>> turn;
    ChatTurnWire given;
    given.talk = "t";
    LinkChatHelper(*link).chatTurn(given, [&](std::optional<std::string> sentence) { turn = sentence; });
    ASSERT_TRUE(::velmor::test::waitFor([&] { return held == 1; }, 5000));
    // Once the frame is known written, its own limit runs.
    ASSERT_TRUE(::velmor::test::waitFor([&] { return timers.hasTimerDueAt(timers.now() + 1.5); }, 5000));
    // 1.4 s is inside the limit of 1.5 s but far past the ordinary 0.4 s, so a reply still awaited
    // here shows the longer limit at work. Time advanced before the limit was set would not have
    // counted towards it.
    timers.advance(1.4);
    QCoreApplication::processEvents();
    EXPECT_FALSE(turn.has_value()) << (turn && *turn ? **turn : std::string("-"));
    release = true;
    ASSERT_TRUE(::velmor::test::waitFor([&] { return turn.has_value(); }, 5000));
    EXPECT_FALSE(turn->has_value()) << **turn;  // the helper took it: no failure shown

    release = false;
    std::optional<WireResult<HelperFrame>> servers;
    link->request("servers", std::nullopt, [&](WireResult<HelperFrame> r) { servers.emplace(std::move(r)); });
    ASSERT_TRUE(::velmor::test::waitFor([&] { return held == 2; }, 5000));
    timers.advance(0.3);
    EXPECT_FALSE(servers.has_value());
    // 0.3 s and 0.2 s add up to 0.5 s, past the limit of 0.4 s for an ordinary verb.
    timers.advance(0.2);
    ASSERT_TRUE(::velmor::test::waitFor([&] { return servers.has_value(); }, 5000));
    EXPECT_EQ(servers->failure(), Failure::timedOut());
    // The late reply arrives and is ignored; the link stays paired and answers the next request.
    release = true;
    std::optional<WireResult<HelperFrame>> next;
    link->request("work-list", std::nullopt, [&](WireResult<HelperFrame> r) { next.emplace(std::move(r)); });
    ASSERT_TRUE(::velmor::test::waitFor([&] { return next.has_value(); }, 5000));
    EXPECT_TRUE(*next);
    EXPECT_EQ(link->state().kind, LinkKind::Paired);
}

TEST_F(HelperLinkTest, CallsReadTheirRepliesThroughTheTableAndNameEachFailure) {
    using CallFailure = VelmorHelperLink::CallFailure;
    auto link = makeLink();
    LinkChatHelper chat(*link);
    std::optional<std::optional<std::string>> turn;
    // Before start() these calls fail at once, inside the call, so the results are read without
    // waiting. The chat and work sides turn that into a sentence; call() keeps the kind of failure
    // and the link's own description.
    chat.chatTurn(ChatTurnWire{}, [&](auto s) { turn = s; });
    EXPECT_EQ(**turn, "Velmor's helper is not running yet. Try again in a moment.");
    LinkWorkHelper works(*link);
    std::optional<WorkHelperLink::Answer<WorkListWire>> list;
    works.list([&](auto w) { list.emplace(w); });
    EXPECT_EQ(list->failure(), "Velmor's helper is not running yet. Try again in a moment.");
    std::optional<VelmorHelperLink::CallResult<ServerSwitchList>> servers;
    link->call<verbs::Servers>({}, [&](auto r) { servers.emplace(r); });
    EXPECT_EQ(servers->failure(), (CallFailure{CallFailure::Kind::Link, Failure::closed().description()}));

    // The replies cover several ways a call can go wrong: a no without a reason, text that is not
    // JSON, a field of the wrong type, a no with a reason, and a chat line that lacks fields. Talk
    // u gets a complete answer.
    replies["work-fresh"] = [](const HelperFrame& r) { return replyTo(r, false); };
    replies["work-check"] = [](const HelperFrame& r) { return replyTo(r, true, std::string("not json")); };
    replies["work-drive"] = [](const HelperFrame& r) {
        return replyTo(r, true, std::string(R"({"arguments":1})"));
    };
    replies["chat-turn"] = [](const HelperFrame& r) { return replyTo(r, false); };
    replies["chat-replaced"] = [](const HelperFrame& r) {
        auto refused = replyTo(r, false);
        refused.why = "the older note could not be marked";
        return refused;
    };
    replies["chat-lines"] = [](const HelperFrame& r) -> std::optional<HelperFrame> {
        // The payload is compared as text, so this relies on the unset second field of the request
        // being left out of the JSON altogether.
        if (r.payload == std::optional<std::string>(R"({"talk":"t"})"))
            return replyTo(r, true, std::string(R"({"lines":[{"id":"a"}],"talk":"t"})"));
        return replyTo(
            r, true,
            std::string(R"({"lines":[{"at":"09:00","id":"a","text":"hi","who":"person"}],"talk":"u"})"));
    };
    link->start();
    ASSERT_TRUE(waitPaired(*link));
    std::optional<WorkHelperLink::Answer<WorkHelperLink::Taken>> fresh;
    works.fresh([&](auto w) { fresh.emplace(w); });
    ASSERT_TRUE(::velmor::test::waitFor([&] { return fresh.has_value(); }, 3000));
    EXPECT_FALSE(*fresh);
    EXPECT_EQ(fresh->failure(), "The helper did not do that.");
    // A work reply that does not read gives the sentence the work model shows; a hand-over's says
    // no terminal could be opened.
    std::optional<WorkHelperLink::Answer<WorkPlanWire>> plan;
    works.check(WorkCheckWire{"/p", {}}, [&](auto p) { plan.emplace(p); });
    VELMOR_WAIT_TRUE(plan.has_value(), 3000);
    EXPECT_EQ(plan->failure(), "The helper did not do that.");
    std::optional<WorkHelperLink::Answer<WorkDriveWire>> drive;
    works.drive(WorkPieceWire{"work-1"}, false, [&](auto d) { drive.emplace(d); });
    VELMOR_WAIT_TRUE(drive.has_value(), 3000);
    EXPECT_EQ(drive->failure(), TerminalCommand::kNoTerminal);
    // Cleared, or the failure from before the start would end the wait at once.
    turn.reset();
    chat.chatTurn(ChatTurnWire{}, [&](auto s) { turn = s; });
    ASSERT_TRUE(::velmor::test::waitFor([&] { return turn.has_value(); }, 3000));
    EXPECT_EQ(**turn, "The helper did not take that message.");

    std::optional<VelmorHelperLink::CallResult<verbs::Nothing>> marked;
    link->call<verbs::ChatReplaced>(ChatReplacedWire{"/d", "a.md", "b.md", std::nullopt},
                                    [&](auto r) { marked.emplace(r); });
    ASSERT_TRUE(::velmor::test::waitFor([&] { return marked.has_value(); }, 3000));
    EXPECT_EQ(marked->failure(),
              (CallFailure{CallFailure::Kind::Refused, "the older note could not be marked"}));

    // A reply that does not read as the verb's reply is a failure of its own, not an empty answer.
    std::optional<VelmorHelperLink::CallResult<ChatLinesWire>> lines;
    link->call<verbs::ChatLines>(ChatStopWire{"t", std::nullopt}, [&](auto r) { lines.emplace(r); });
    ASSERT_TRUE(::velmor::test::waitFor([&] { return lines.has_value(); }, 3000));
    EXPECT_EQ(lines->failure(),
              (CallFailure{CallFailure::Kind::Unreadable, "the reply to \"chat-lines\" could not be read"}));
    std::optional<std::optional<std::vector<ChatLineWire>>> kept;
    chat.chatLines("u", [&](auto l) { kept = l; });
    ASSERT_TRUE(::velmor::test::waitFor([&] { return kept.has_value(); }, 3000));
    ASSERT_TRUE(kept->has_value());
    EXPECT_EQ((**kept)[0].text, "hi");
    auto requests = launcher->lastPeer()->requests();
    // Requests are kept in the order they came, so this finds the one for talk t, not the later
    // one for talk u.
    auto sent = std::find_if(requests.begin(), requests.end(),
                             [](const HelperFrame& f) { return f.verb == "chat-lines"; });
    ASSERT_NE(sent, requests.end());
    EXPECT_EQ(sent->payload, "{\"talk\":\"t\"}");
    EXPECT_FALSE(sent->ok || sent->why || sent->nonce);
    auto handOver = std::find_if(requests.begin(), requests.end(),
                                 [](const HelperFrame& f) { return f.verb == "work-drive"; });
    ASSERT_NE(handOver, requests.end());
    // The false passed to drive leaves no trace in the payload.
    EXPECT_EQ(handOver->payload, R"({"id":"work-1"})");
}

TEST_F(HelperLinkTest, PushesAreRoutedAndBadOnesChangeNothing) {
    helperCards = {card("c1")};
    auto link = makeLink();
    std::vector<ChatEventWire> chat;
    std::vector<WorkListWire> work;
    QObject::connect(link.get(), &VelmorHelperLink::chatEvent,
                     [&](const ChatEventWire& e) { chat.push_back(e); });
    QObject::connect(link.get(), &VelmorHelperLink::workListReceived,
                     [&](const WorkListWire& w) { work.push_back(w); });
    link->start();
    ASSERT_TRUE(waitPaired(*link));
    ASSERT_TRUE(::velmor::test::waitFor([&] { return link->cards().size() == 1; }, 3000));
    auto peer = launcher->lastPeer();
    // What was heard up to here, the first card reply included, is taken off later, so that the
    // pushes alone are counted.
    const std::uint64_t heardBefore = link->heard();

    auto push = [&](const std::string& kind, std::optional<std::string> payload) {
        HelperFrame f;
        f.kind = kind;
        f.payload = std::move(payload);
        ASSERT_TRUE(peer->send(f));
    };
    // Nine frames follow, of which one chat and one work push are good. A card list with one
    // broken entry is dropped whole, so the card already shown stays. Frames arrive in the order
    // sent, so once the good work push has come in, the chats before it have been handled too.
    push("cards", std::string("not a list"));
    push("cards", std::string(R"([{"id":"broken"}])"));
    push("mystery", std::string("[]"));
    push("chat", std::string(R"({"kind":1,"talk":"t","turn":"1"})"));
    push("chat",
         std::string(R"({"kind":"texts","talk":"t","turn":"1"})"));  // a kind this build does not know
    push("work", std::string(R"({"rows":"none"})"));
    push("chat", std::string(R"({"kind":"text","talk":"t","turn":"1"})"));
    push("work", std::string(R"({"rows":[],"quietNow":[]})"));
    push("reply", std::nullopt);  // a reply without an id
    ASSERT_TRUE(::velmor::test::waitFor([&] { return work.size() == 1; }, 3000));
    // Every frame the helper sent counts as heard, whether it read or not.
    EXPECT_TRUE(::velmor::test::waitFor([&] { return link->heard() - heardBefore == 9; }, 3000))
        << link->heard() - heardBefore;
    ASSERT_EQ(chat.size(), 1u);
    EXPECT_EQ(chat[0].kind, ChatEventKind::Text);
    EXPECT_EQ(link->cards().size(), 1u);
    // Each push that did not read is said once in the log, not dropped unseen.
    {
        std::lock_guard guard(logLock);
        const auto said = [&](const std::string& line) {
            return std::count(logLines.begin(), logLines.end(), line);
        };
        EXPECT_EQ(said("Helper link: a \"chat\" push did not read and is dropped"), 2);
        EXPECT_EQ(said("Helper link: a \"cards\" push did not read and is dropped"), 2);
        EXPECT_EQ(said("Helper link: a \"work\" push did not read and is dropped"), 1);
    }
    push("cards", CardFacts::listToText({card("a"), card("b"), card("c")}));
    ASSERT_TRUE(::velmor::test::waitFor([&] { return link->cards().size() == 3; }, 3000));
    // An empty list reads well and clears the cards, unlike text that does not read, which leaves
    // them as they were.
    push("cards", std::string("[]"));
    ASSERT_TRUE(::velmor::test::waitFor([&] { return link->cards().empty(); }, 3000));
}

TEST_F(HelperLinkTest, AnsweringACardTakesItOffAtOnceAndTellsTheHelper) {
    helperCards = {card("c1"), card("c2")};
    auto link = makeLink();
    link->start();
    ASSERT_TRUE(waitPaired(*link));
    ASSERT_TRUE(::velmor::test::waitFor([&] { return link->cards().size() == 2; }, 3000));
    {
        std::lock_guard guard(handlerLock);
        // The link asks for the cards again after an answer. The helper must have dropped c1 by
        // then, or the refresh would bring it back. The lock is needed because the peer is already
        // running.
        helperCards = {card("c2")};
    }
    link->answer("c1", CardChoice::Project);
    // Checked without waiting: the card goes when answer() is called, not when the helper
    // confirms.
    ASSERT_EQ(link->cards().size(), 1u);
    EXPECT_EQ(link->cards()[0].id, "c2");
    ASSERT_TRUE(::velmor::test::waitFor(
        [&] {
            auto r = launcher->lastPeer()->requests();
            // One list was asked for at pairing and one after the answer, hence two.
            return std::any_of(r.begin(), r.end(), [](const HelperFrame& f) { return f.verb == "answer"; }) &&
                   std::count_if(r.begin(), r.end(),
                                 [](const HelperFrame& f) { return f.verb == "cards"; }) == 2;
        },
        3000));
    auto r = launcher->lastPeer()->requests();
    auto sent = std::find_if(r.begin(), r.end(), [](const HelperFrame& f) { return f.verb == "answer"; });
    EXPECT_EQ(CardAnswerWire::fromText(*sent->payload), (CardAnswerWire{"c1", CardChoice::Project}));
    EXPECT_FALSE(hasLog("Helper link: a card's answer did not arrive"));

    // With the link down, the card still leaves and the failure is logged.
    link->stop();
    link->answer("c2", CardChoice::No);
    EXPECT_TRUE(
        ::velmor::test::waitFor([&] { return hasLog("Helper link: a card's answer did not arrive"); }, 2000));
}

TEST_F(HelperLinkTest, AClosedLinkFailsWaitingRequestsAndStartsTheHelperAgain) {
    helperCards = {card("c1")};
    // Returning nothing keeps the request open, so the closing link has something to fail.
    replies["work-list"] = [](const HelperFrame&) { return std::nullopt; };
    auto link = makeLink();
    QSignalSpy dropped(link.get(), &VelmorHelperLink::linkDropped);
    link->start();
    ASSERT_TRUE(waitPaired(*link));
    ASSERT_TRUE(::velmor::test::waitFor([&] { return link->cards().size() == 1; }, 3000));
    std::optional<WireResult<HelperFrame>> waiting;
    link->request("work-list", std::nullopt, [&](auto r) { waiting.emplace(r); });
    auto peer = launcher->lastPeer();
    // The request must have reached the peer before the close, so that what fails is a request in
    // flight and not one still to be sent.
    VELMOR_WAIT_TRUE(
        std::ranges::any_of(peer->requests(), [](const HelperFrame& r) { return r.verb == "work-list"; }),
        30000);
    int drops = dropped.count();
    launcher->lastPeer()->close();
    ASSERT_TRUE(::velmor::test::waitFor([&] { return waiting.has_value(); }, 3000));
    EXPECT_EQ(waiting->failure(), Failure::closed());
    EXPECT_TRUE(link->cards().empty());
    EXPECT_GT(dropped.count(), drops);
    EXPECT_TRUE(hasLog("Helper link: the helper's link closed; starting it again"));
    // The launcher numbers its peers from 5000, so 5001 is the second helper and cannot be the old
    // state.
    ASSERT_TRUE(
        ::velmor::test::waitFor([&] { return link->state() == HelperLinkState::paired(5001); }, 5000));
    EXPECT_TRUE(hasLog("Helper link: starting the helper (start 2)"));
}

TEST_F(HelperLinkTest, AForgedOrReplayedFrameDropsTheLink) {
    auto link = makeLink();
    link->start();
    ASSERT_TRUE(waitPaired(*link));
    auto peer = launcher->lastPeer();
    // Let the pairing's card refresh finish, so that this test alone writes on the peer's seal.
    ASSERT_TRUE(::velmor::test::waitFor([&] { return !peer->requests().empty(); }, 3000));
    // With no request waiting, the refresh has been answered too, so the peer's thread is not
    // sealing a frame while the test does.
    VELMOR_WAIT_EQ(link->requestsWaiting(), 0u, 30000);
    // Writing past the channel's send lets the same bytes go out twice; the descriptor for that is
    // reached through the concrete type.
    auto channel = std::dynamic_pointer_cast<SocketChannel>(peer->channel());
    ASSERT_TRUE(channel);
    HelperFrame push;
    push.kind = "cards";
    push.payload = CardFacts::listToText({card("x")});
    std::string bytes = *FrameCodec::encode(push, channel->sealing().get());
    // The first write is accepted, which shows that the bytes are a good frame. What makes the
    // second one fail is the repetition alone.
    testing::writeAll(channel->fd(), bytes);
    ASSERT_TRUE(::velmor::test::waitFor([&] { return link->cards().size() == 1; }, 3000));
    testing::writeAll(channel->fd(), bytes);  // the same frame again
    ASSERT_TRUE(::velmor::test::waitFor(
        [&] { return hasLog("Helper link: the helper's link closed; starting it again"); }, 3000));
    EXPECT_TRUE(link->cards().empty());
    EXPECT_EQ(launcher->runs.size(), 2u);
}

TEST_F(HelperLinkTest, StopEndsEverythingAndTellsTheHelper) {
    replies["work-list"] = [](const HelperFrame&) { return std::nullopt; };
    helperCards = {card("c1")};
    auto link = makeLink();
    link->start();
    ASSERT_TRUE(waitPaired(*link));
    ASSERT_TRUE(::velmor::test::waitFor([&] { return link->cards().size() == 1; }, 3000));
    std::optional<WireResult<HelperFrame>> waiting;
    link->request("work-list", std::nullopt, [&](auto r) { waiting.emplace(r); });
    link->stop();
    EXPECT_EQ(link->state(), HelperLinkState::off());
    // stop() fails waiting requests before it returns, so the callback has already run.
    ASSERT_TRUE(waiting.has_value());
    EXPECT_EQ(waiting->failure(), Failure::closed());
    EXPECT_TRUE(link->cards().empty());
    EXPECT_NE(::access(link->socketPath().c_str(), F_OK), 0);
    ASSERT_TRUE(::velmor::test::waitFor(
        [&] {
            auto r = launcher->lastPeer()->requests();
            return std::any_of(r.begin(), r.end(), [](const HelperFrame& f) { return f.verb == "stop"; });
        },
        3000));
}

// The app's end of a real socket whose writes of the stop request are slow, or never end until
// the channel is shut: a helper that reads late, or reads nothing at all.
struct StopHold {
    // Guards the fields below, which the sending thread, the thread that shuts the channel and the
    // test all use.
    std::mutex lock;
    std::condition_variable changed;
    bool stuck = false;
    bool shut = false;
    std::vector<std::string> written;  // verbs whose frames were fully written
};

// Passes calls on to the real channel and interferes with the stop request alone. It also notes
// the frames that were written, which is how the test knows what had left before stop() returned.
class HeldChannel final : public HelperChannel {
public:
    HeldChannel(std::shared_ptr<HelperChannel> inner, std::shared_ptr<StopHold> hold)
        : m_inner(std::move(inner)), m_hold(std::move(hold)) {}
    WireResult<void> send(const HelperFrame& frame) override {
        if (frame.verb == "stop") {
            std::unique_lock guard(m_hold->lock);
            if (m_hold->stuck) {
                // The wait gives up the lock, so shutDown() can take it and set shut. The frame is
                // then reported as closed and is not passed on.
                m_hold->changed.wait(guard, [&] { return m_hold->shut; });
                return Failure::closed();
            }
            // Released before the sleep, so that shutDown() and other senders are not held up by
            // the slow write.
            guard.unlock();
            std::this_thread::sleep_for(std::chrono::milliseconds(150));  // a slow write
        }
        auto sent = m_inner->send(frame);
        std::lock_guard guard(m_hold->lock);
        // Noted after the real send succeeded. A frame without a verb goes in under its kind.
        if (sent) m_hold->written.push_back(frame.verb.value_or(frame.kind));
        return sent;
    }
    WireResult<HelperFrame> receive(double timeoutSeconds) override {
        return m_inner->receive(timeoutSeconds);
    }
    void shutDown() override {
        {
            std::lock_guard guard(m_hold->lock);
            // Set under the lock and before the notify, or a sender about to wait could miss it
            // and hang.
            m_hold->shut = true;
        }
        m_hold->changed.notify_all();
        m_inner->shutDown();
    }
    std::optional<pid_t> peerPid() const override { return m_inner->peerPid(); }
    void installSeal(std::shared_ptr<FrameSeal> seal) override { m_inner->installSeal(std::move(seal)); }
    std::shared_ptr<FrameSeal> sealing() const override { return m_inner->sealing(); }

private:
    std::shared_ptr<HelperChannel> m_inner;
    std::shared_ptr<StopHold> m_hold;
};

// Hands out HeldChannels in place of the real ones, all tied to the same hold, so the test can
// script a channel that it does not create itself.
class HeldListener final : public HelperListener {
public:
    HeldListener(std::shared_ptr<HelperListener> inner, std::shared_ptr<StopHold> hold)
        : m_inner(std::move(inner)), m_hold(std::move(hold)) {}
    WireResult<std::shared_ptr<HelperChannel>> accept(int waitMs) override {
        auto accepted = m_inner->accept(waitMs);
        // A failure, or a result with no channel in it, goes back as it is; wrapping an empty
        // pointer would crash at the first send.
        if (!accepted || !*accepted) return accepted;
        return std::shared_ptr<HelperChannel>(std::make_shared<HeldChannel>(*accepted, m_hold));
    }
    void close() override { m_inner->close(); }
    bool isClosed() const override { return m_inner->isClosed(); }

private:
    std::shared_ptr<HelperListener> m_inner;
    std::shared_ptr<StopHold> m_hold;
};

// The pid a pidfd stands for, as the kernel shows it.
std::optional<pid_t> pidOfPidfd(int pidfd) {
    // For a pidfd this file has a line with "Pid:", a tab and the number. Cutting four characters
    // leaves the tab, which stol skips. Without the file or the line the result is empty.
    std::ifstream info("/proc/self/fdinfo/" + std::to_string(pidfd));
    std::string line;
    while (std::getline(info, line))
        if (line.rfind("Pid:", 0) == 0) return static_cast<pid_t>(std::stol(line.substr(4)));
    return std::nullopt;
}

// stop() runs on quit, and the process ends right after it: whatever it has not written by the
// time it returns never reaches the helper.
TEST_F(HelperLinkTest, StopHasTheHelperStoppedBeforeItReturns) {
    struct Case {
        const char* name;
        bool stuck;
        // 1.0 s leaves room for the 150 ms of the slow write. 0.2 s keeps the stuck case short,
        // and it is the figure in the log line checked below.
        double stopWait;
    };
    for (const Case& c : {Case{"a slow write is waited for", false, 1.0},
                          Case{"a helper that reads nothing is signalled", true, 0.2}}) {
        SCOPED_TRACE(c.name);
        auto hold = std::make_shared<StopHold>();
        hold->stuck = c.stuck;
        std::vector<std::pair<std::optional<pid_t>, int>> signalled;
        auto link = makeLink(nullptr, [&](VelmorHelperLink::Deps& setup) {
            setup.stopWait = c.stopWait;
            setup.openListener =
                [hold](const std::string& path) -> WireResult<std::shared_ptr<HelperListener>> {
                // A real listener on the real path, so pairing goes as usual and the difference
                // starts at the stop request.
                auto listener = SocketListener::open(path);
                if (!listener) return listener.failure();
                return std::shared_ptr<HelperListener>(
                    std::make_shared<HeldListener>(std::shared_ptr<HelperListener>(*listener), hold));
            };
            // Recorded and not sent: the peer lives in this process, so a real SIGTERM would be
            // aimed at the test program. The pid is read during the call, while the descriptor is
            // still open.
            setup.signalHelper = [&signalled](int pidfd, int signal) {
                signalled.emplace_back(pidOfPidfd(pidfd), signal);
                return true;
            };
        });
        link->start();
        ASSERT_TRUE(waitPaired(*link));
        link->stop();
        std::vector<std::string> written;
        bool shut = false;
        {
            // Read straight after stop() with no waiting, since what counts is what was done
            // before it returned.
            std::lock_guard guard(hold->lock);
            written = hold->written;
            shut = hold->shut;
        }
        // The channel is shut in both cases; in the stuck case this is also what frees the waiting
        // sender.
        EXPECT_TRUE(shut);
        if (c.stuck) {
            EXPECT_EQ(std::count(written.begin(), written.end(), "stop"), 0);
            // The test's peer runs in this process, so the kernel names this process as the helper.
            ASSERT_EQ(signalled.size(), 1u);
            EXPECT_EQ(signalled[0].first, ::getpid());
            EXPECT_EQ(signalled[0].second, SIGTERM);
            EXPECT_TRUE(hasLog("Helper link: the helper took no stop request in 0.2 s; it was sent SIGTERM"));
        } else {
            EXPECT_EQ(std::count(written.begin(), written.end(), "stop"), 1);
            EXPECT_TRUE(signalled.empty());
        }
        link.reset();
        // The launcher is kept for the next pass, so the peer is ended here, which joins its
        // thread.
        launcher->peers.clear();
    }
}

}  // namespace
}  // namespace velmor
