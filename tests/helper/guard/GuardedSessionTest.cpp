/*
 * Runs a GuardedSession over a scripted inner session and checks what reaches its owner when tool
 * results come with or without a guard decision. Wrapped joins the two sessions and a guard book
 * on one io_context, so coroutines and timers move on only while a test runs that loop. A test
 * queues events on the inner stream, marks the canary or decides calls in the book under the
 * session name "s", then drains the guarded stream or sends through it. The inner session's stop
 * count and list of sent texts show what the wrapper let through to it.
 */
#include "velmor_helper/guard/GuardedSession.h"

#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_future.hpp>

namespace velmor {
namespace {

// An inner session whose events the test scripts; its tool results come without the guard having
// seen them unless the test decides them in the book.
class Scripted : public AgentSession {
public:
    std::shared_ptr<AgentEventStream> events() const override { return stream; }
    asio::awaitable<std::optional<AgentSeamError>> send(Turn turn) override {
        // The text is recorded before anything else, so an empty list proves that the wrapper
        // turned the send away without reaching the inner session.
        sent.push_back(turn.text);
        co_return std::nullopt;
    }
    std::optional<std::chrono::steady_clock::time_point> upSince() const override { return up; }
    asio::awaitable<void> stop() override {
        ++stops;
        // With the flag off, the stream stays open after a stop: a test can still push late
        // events, and must then finish the stream itself.
        if (finishOnStop) stream->finish();
        co_return;
    }
    std::shared_ptr<AgentEventStream> stream = std::make_shared<AgentEventStream>();
    std::vector<std::string> sent;
    int stops = 0;
    bool finishOnStop = true;
    // Set at construction, so the agent counts as already started. A test resets it to stand for
    // an agent that has not shown itself yet.
    std::optional<std::chrono::steady_clock::time_point> up = std::chrono::steady_clock::now();
};

AgentEvent call(const std::string& id, ToolKind kind, const std::string& name) {
    ToolCall c;
    c.id = id;
    c.kind = std::move(kind);
    c.agentName = name;
    return AgentEvent::Call{c};
}

// The loop is declared first and so destroyed last, after the sessions and the book that work on
// it. The callback keeps a pointer to this object, which therefore has to stay where it was built.
struct Wrapped {
    explicit Wrapped(double canaryWait = 5.0) {
        book->open("s", GuardSetup{});
        guarded = GuardedSession::make(io.get_executor(), inner, book, "s", 0.3, canaryWait,
                                       [this](const std::string&) { ++after; });
    }
    // Runs the loop until the guarded stream ends; gives what reached the owner.
    std::vector<AgentEvent> drain() {
        auto got = asio::co_spawn(io, collect(guarded->events()), asio::use_future);
        // run() returns once the loop has no work left, which marks the loop as stopped; without
        // the restart a later send() could run nothing on it. get() would block if the stream had
        // not ended by then, as nobody else runs the loop.
        io.run();
        io.restart();
        return got.get();
    }
    // The stream is taken by value so that the coroutine's own frame keeps it alive while it
    // waits. An empty answer from next() is the end of the stream.
    static asio::awaitable<std::vector<AgentEvent>> collect(std::shared_ptr<AgentEventStream> stream) {
        std::vector<AgentEvent> out;
        for (;;) {
            auto event = co_await stream->next();
            if (!event) break;
            out.push_back(std::move(*event));
        }
        co_return out;
    }
    std::optional<AgentSeamError> send(const std::string& text) {
        // Steps the loop one handler at a time and stops as soon as the answer is there, so timers
        // and other work still waiting are left for a later drain().
        auto sent = asio::co_spawn(io, guarded->send(Turn{text, {}}), asio::use_future);
        while (sent.wait_for(std::chrono::seconds(0)) != std::future_status::ready) io.run_one();
        return sent.get();
    }
    // Puts a call's id before the guard, which is what the session looks for when that call's
    // result arrives. The verdict is dropped because these tests need only the fact of a decision.
    void decide(const std::string& id) {
        GuardRequest request;
        request.kind = GuardRequest::Kind::ReadFile;
        request.tool = "Read";
        request.toolUseID = id;
        (void)book->decide("s", request);
    }

    asio::io_context io;
    std::shared_ptr<SessionGuardBook> book =
        std::make_shared<SessionGuardBook>([] { return std::chrono::system_clock::now(); }, nullptr, nullptr);
    std::shared_ptr<Scripted> inner = std::make_shared<Scripted>();
    std::shared_ptr<GuardedSession> guarded;
    int after = 0;
};

// Looks at the last event alone: a trip must be the final thing the owner sees. An end that did
// not fail, or a last event of another type, counts as no trip.
std::string failure(const std::vector<AgentEvent>& events) {
    if (events.empty()) return "(none)";
    auto* ended = events.back().as<AgentEvent::Ended>();
    return ended && ended->end.reason.kind() == TurnEnd::Reason::Case::failed ? ended->end.reason.why()
                                                                              : "(no trip)";
}

// The result of t1 is queued before any decision on it exists. The timer decides after 100 ms,
// inside the 0.3 given to make(), and only then finishes the inner stream, so drain() cannot
// return before the late report.
TEST(GuardedSession, AReportWithinTheGracePassesTheResultOn) {
    Wrapped run;
    run.book->canary("s");
    run.inner->stream->push(call("t1", ToolKind::readFile(), "Read"));
    run.inner->stream->push(AgentEvent::ToolResult{"t1", false});
    run.inner->stream->push(AgentEvent::Received{"t1", {"https://a.example/"}});
    // No call with the id t9 was made; such a refusal is swallowed without stopping the session.
    run.inner->stream->push(AgentEvent::RefusedBeforeRun{"t9"});
    run.inner->stream->push(AgentEvent::Ended{TurnEnd{}});
    asio::steady_timer late(run.io, std::chrono::milliseconds(100));
    late.async_wait([&](std::error_code) {
        run.decide("t1");
        run.inner->stream->finish();
    });
    auto events = run.drain();
    ASSERT_EQ(events.size(), 3u);  // call, result, end: received and refused stay inside
    EXPECT_TRUE(events[1].is<AgentEvent::ToolResult>());
    EXPECT_TRUE(events[2].is<AgentEvent::Ended>());
    EXPECT_EQ(run.after, 2);  // after the result and at the end of the turn
    EXPECT_EQ(run.inner->stops, 0);
}

TEST(GuardedSession, OnlyAWebSearchsAddressesMayBeFetchedWithoutAQuestion) {
    Wrapped run;
    run.book->canary("s");
    auto fetch = [&](const std::string& url) {
        GuardRequest request;
        request.kind = GuardRequest::Kind::WebFetch;
        request.tool = "WebFetch";
        request.urls = {url};
        return run.book->decide("s", request);
    };
    // Shows that the address is asked about at first; without this the later check that it is no
    // longer asked would prove nothing.
    ASSERT_TRUE(fetch("https://found.example/page").isAsk());
    run.inner->stream->push(call("w1", ToolKind::webSearch(), "WebSearch"));
    run.inner->stream->push(AgentEvent::Received{"w1", {"https://found.example/page"}});
    // The Received event carries only an id and addresses, so the kind has to come from the
    // earlier call with the same id. Here that is a file read, and its address stays one to ask
    // about.
    run.inner->stream->push(call("r1", ToolKind::readFile(), "Read"));
    run.inner->stream->push(AgentEvent::Received{"r1", {"https://other.example/page"}});
    run.inner->stream->finish();
    EXPECT_EQ(run.drain().size(), 2u);  // the two calls; the addresses stay inside
    EXPECT_FALSE(fetch("https://found.example/page").isAsk());
    EXPECT_TRUE(fetch("https://other.example/page").isAsk());
}

// No case has a decision in the book. The only result let through is that of a built-in tool which
// both failed and was reported as refused before it ran; either sign alone is not enough, and for
// server and door tools even both are not.
TEST(GuardedSession, AToolThatRanWithoutACheckStopsTheSession) {
    struct Case {
        const char* name;
        std::optional<ToolKind> kind;
        bool failed;
        bool refused;
        bool trips;
        std::string tool;
    };
    const Case cases[] = {
        {"server tool, failed and refused", ToolKind::otherServer("db", "q"), true, true, true, "mcp__db__q"},
        {"door tool", ToolKind::door("notes"), true, true, true, "mcp__velmor-door__notes"},
        {"built-in refused before running", ToolKind::command(), true, true, false, "Bash"},
        {"built-in refused yet not failed", ToolKind::command(), false, true, true, "Bash"},
        {"built-in failed, not refused", ToolKind::command(), true, false, true, "Bash"},
        {"never shown", std::nullopt, false, false, true, "a tool"},
    };
    for (const auto& c : cases) {
        Wrapped run;
        run.book->canary("s");
        // Without a kind the call is not announced, so the wrapper has no name for it and the
        // message says "a tool".
        if (c.kind) run.inner->stream->push(call("t1", *c.kind, c.tool));
        if (c.refused) run.inner->stream->push(AgentEvent::RefusedBeforeRun{"t1"});
        run.inner->stream->push(AgentEvent::ToolResult{"t1", c.failed});
        run.inner->stream->push(AgentEvent::Text{"after"});
        // A tripped session needs no finish here: the wrapper stops the inner session, and that
        // stop ends the stream.
        if (!c.trips) run.inner->stream->finish();
        auto events = run.drain();
        if (c.trips) {
            EXPECT_EQ(failure(events), "the guard went quiet: " + c.tool + " ran with no check") << c.name;
            EXPECT_EQ(run.inner->stops, 1) << c.name;
            EXPECT_FALSE(events.back().is<AgentEvent::ToolResult>()) << c.name;
            // A trip is final: the next send fails with the stopped message, and the inner session
            // does not see the text.
            EXPECT_EQ(run.send("again"), AgentSeamError::startFailed(GuardedSession::kStopped)) << c.name;
            EXPECT_TRUE(run.inner->sent.empty()) << c.name;
        } else {
            EXPECT_EQ(failure(events), "(no trip)") << c.name;
            EXPECT_TRUE(events.back().is<AgentEvent::Text>()) << c.name;
        }
    }
}

// The call and its result arrive after the owner's stop and have no decision, which would trip a
// running session. Here both are passed on and the stream ends without a failure.
TEST(GuardedSession, AnOwnersStopIsNotATrip) {
    Wrapped run;
    run.book->canary("s");
    run.inner->finishOnStop = false;  // the agent's last events are still on their way
    auto stopped = asio::co_spawn(run.io, run.guarded->stop(), asio::use_future);
    while (stopped.wait_for(std::chrono::seconds(0)) != std::future_status::ready) run.io.run_one();
    run.inner->stream->push(call("t1", ToolKind::command(), "Bash"));
    run.inner->stream->push(AgentEvent::ToolResult{"t1", false});
    run.inner->stream->finish();
    auto events = run.drain();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_TRUE(events[1].is<AgentEvent::ToolResult>());
}

TEST(GuardedSession, NothingIsSentBeforeTheCanary) {
    // With a wait of zero the first send already finds the canary overdue, so it fails and stops
    // the inner session once. The second session below has the same zero wait but its canary is
    // marked beforehand, and its text goes through.
    Wrapped quiet(0.0);
    EXPECT_EQ(quiet.send("hello"), AgentSeamError::startFailed(GuardedSession::kNoCanary));
    EXPECT_TRUE(quiet.inner->sent.empty());
    EXPECT_EQ(quiet.inner->stops, 1);
    EXPECT_TRUE(quiet.drain().empty());  // ended without an ended event

    Wrapped ready(0.0);
    ready.book->canary("s");
    EXPECT_EQ(ready.send("read https://a.example/x"), std::nullopt);
    EXPECT_EQ(ready.inner->sent, std::vector<std::string>{"read https://a.example/x"});
}

// The canary's wait counts from the agent's first sign of life, not from its launch: a slow start
// on a loaded machine is no missing guard, but a guard still quiet after the agent is up is.
TEST(GuardedSession, TheCanaryWaitCountsFromTheAgentsStart) {
    // The wait is 0.2 s and the agent starts at 500 ms. Counted from launch, the wait would be
    // over at 200 ms and both rounds would fail; counted from the start, a canary marked at 500 ms
    // is in time, and a missing one fails at about 700 ms.
    for (bool guardRuns : {true, false}) {
        Wrapped slow(0.2);
        slow.inner->up.reset();
        asio::steady_timer starts(slow.io, std::chrono::milliseconds(500));
        // The agent shows it started with its first event, which moves the wait's deadline.
        starts.async_wait([&](std::error_code) {
            // The start time is set before the event is pushed, so whoever wakes on the event
            // already finds it. The canary is marked in the same handler, before the loop can run
            // anything else.
            slow.inner->up = std::chrono::steady_clock::now();
            (void)slow.inner->stream->push(AgentEvent::Started{SessionID{"a"}, std::nullopt});
            if (guardRuns) slow.book->canary("s");
        });
        if (guardRuns) {
            EXPECT_EQ(slow.send("hello"), std::nullopt);
            EXPECT_EQ(slow.inner->sent, std::vector<std::string>{"hello"});
        } else {
            EXPECT_EQ(slow.send("hello"), AgentSeamError::startFailed(GuardedSession::kNoCanary));
            EXPECT_TRUE(slow.inner->sent.empty());
            EXPECT_TRUE(slow.inner->up.has_value());  // it waited for the start, then its own wait
        }
    }
}

}  // namespace
}  // namespace velmor
