/*
 * Runs a SessionHost on a thread of its own over a temporary folder, with scripted sessions in
 * place of agent processes. A test call spawns a host coroutine on that thread and blocks on its
 * future; when the host needs a session it calls starting(), which builds a FakeSession, gives it
 * the current script and appends it to launched. Events pushed into the fake's stream pass through
 * the host into the HostTurn that the test drains. The harness and each fake session have their
 * own mutex, since the test thread and the host thread share their fields.
 */
#pragma once
// Scripted agent sessions and a host harness for the session host's tests: the host runs on an
// io_context thread; tests call it synchronously and play the agent's side through the sessions'
// event streams.

#include <gtest/gtest.h>
#include <asio/co_spawn.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/use_future.hpp>

#include <chrono>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

#include "tests/helper/Settle.h"
#include "tests/helper/guard/GuardTestSupport.h"
#include "velmor_helper/host/SessionHost.h"

namespace velmor::hosttest {

using namespace std::chrono_literals;

// A session whose replies come from onSend or from the test calling answer() and die(). The flags
// running and killed decide whether stop() still owes the turn an end.
class FakeSession final : public AgentSession {
public:
    std::shared_ptr<AgentEventStream> events() const override { return stream; }

    // Notes the text even when the send is then refused, so turns lists attempts and not just
    // accepted turns. One queued refusal is used up per send.
    asio::awaitable<std::optional<AgentSeamError>> send(Turn turn) override {
        std::function<void(FakeSession&, const Turn&)> act;
        {
            std::lock_guard hold(lock);
            turns.push_back(turn.text);
            if (!refusals.empty()) {
                auto refusal = refusals.front();
                refusals.pop_front();
                co_return refusal;
            }
            running = true;
            act = onSend;
        }
        // Called with the lock released: a script may call answer() or die(), which take the same
        // non-recursive mutex.
        if (act) act(*this, turn);
        co_return std::nullopt;
    }

    asio::awaitable<void> stop() override {
        std::lock_guard hold(lock);
        ++stops;
        // A turn still under way gets its end before the stream is finished. After die() none is
        // pushed, so the host has to supply the end itself.
        if (running && !killed) stream->push(AgentEvent::Ended{TurnEnd{id, TurnEnd::Reason::stopped(), ""}});
        running = false;
        stream->finish();
        co_return;
    }

    // The agent's side of a whole turn: started, its cost, its end.
    void answer(const std::string& text, std::optional<Usage> usage = std::nullopt,
                TurnEnd::Reason reason = TurnEnd::Reason::done()) {
        std::lock_guard hold(lock);
        if (id) stream->push(AgentEvent::Started{*id, std::nullopt});
        stream->push(AgentEvent::Text{text});
        if (usage) stream->push(AgentEvent::UsageReport{*usage});
        stream->push(AgentEvent::Ended{TurnEnd{id, reason, text}});
        running = false;
    }
    // The process went away: the stream ends without an `ended` event.
    void die() {
        std::lock_guard hold(lock);
        killed = true;
        stream->finish();
    }

    std::mutex lock;
    std::shared_ptr<AgentEventStream> stream = std::make_shared<AgentEventStream>();
    std::optional<SessionID> id;
    std::function<void(FakeSession&, const Turn&)> onSend;
    std::deque<AgentSeamError> refusals;
    std::vector<std::string> turns;
    int stops = 0;
    bool running = false;
    bool killed = false;
};

// Cost as the session's running total: 0.30 after one turn and 0.42 after the next mean that the
// second turn cost 0.12.
inline Usage total(double usd) {
    return Usage{Usage::Scope::sessionSoFar, usd, {}, {}, false};
}
inline Usage turnCost(double usd) {
    return Usage{Usage::Scope::turn, usd, {}, {}, false};
}

// Answers every turn at once with "ok" and the given session id.
inline std::function<void(FakeSession&, const Turn&)> answering(std::optional<Usage> usage = std::nullopt) {
    return [usage](FakeSession& session, const Turn&) {
        session.stream->push(AgentEvent::Started{*session.id, std::nullopt});
        session.stream->push(AgentEvent::Text{"ok"});
        if (usage) session.stream->push(AgentEvent::UsageReport{*usage});
        session.stream->push(AgentEvent::Ended{TurnEnd{session.id, TurnEnd::Reason::done(), "ok"}});
        // With running cleared, a later stop() pushes no second end for this turn.
        session.running = false;
    };
}

// One start as the host asked for it. The spec is the one handed over after the host applied its
// limits, so tests read the lowered brake here.
struct Launched {
    SessionSpec spec;
    std::optional<SessionID> resume;
    std::shared_ptr<FakeSession> session;
};

class Harness {
public:
    Harness() {
        // Started in the body, once the members it uses exist; m_work keeps run() from returning
        // while nothing is queued.
        m_thread = std::thread([this] { m_io.run(); });
        record.emplace(*HostRecord::over(dir / "record"));
        kept = KeptText::over(dir / "kept");
        host = SessionHost::make(
            m_io.get_executor(),
            [this](SessionSpec spec, std::optional<SessionID> resume) {
                return starting(std::move(spec), std::move(resume));
            },
            *record, *kept,
            [this] {
                std::lock_guard hold(lock);
                return limits;
            },
            [this] {
                std::lock_guard hold(lock);
                return now;
            });
    }
    asio::awaitable<SessionHost::Started> starting(SessionSpec spec, std::optional<SessionID> resume) {
        std::shared_ptr<FakeSession> session;
        std::function<void()> hook;
        std::shared_ptr<asio::steady_timer> gate;
        {
            std::lock_guard hold(lock);
            if (holdStarts) {
                // Waits until releaseStarts() cancels it, however long that takes.
                gate = std::make_shared<asio::steady_timer>(m_io, asio::steady_timer::time_point::max());
                heldStarts.push_back(gate);
            }
        }
        if (gate) {
            std::error_code released;
            // cancel() completes the wait with an error; redirect_error puts it into released,
            // where it would otherwise be thrown here.
            co_await gate->async_wait(asio::redirect_error(asio::use_awaitable, released));
        }
        {
            std::lock_guard hold(lock);
            if (startFailure) co_return *startFailure;
            session = std::make_shared<FakeSession>();
            // A resumed session keeps its id. A new one is numbered by the launches so far: s1 for
            // the first, s2 after one earlier launch, resumed or not. A failed start takes no
            // number.
            session->id = SessionID{resume ? resume->rawValue : "s" + std::to_string(launched.size() + 1)};
            // Copied at launch: setting script later reaches later sessions, while a live one is
            // changed through its own onSend.
            session->onSend = script;
            launched.push_back({spec, resume, session});
            hook = onLaunch;
        }
        if (hook) hook();
        co_return session;
    }
    ~Harness() {
        // Every turn's stream ends first, so no read of the host stays parked on a session; the
        // host then goes while the executor it was made on still exists.
        if (host) asio::co_spawn(m_io, host->stopAll(), asio::use_future).wait_for(10s);
        settle();
        m_work.reset();
        m_io.stop();
        // Joined before host.reset(), so no coroutine runs on the other thread while the host is
        // destroyed.
        m_thread.join();
        host.reset();
    }

    using Sent = std::optional<Result<HostTurn, HostFailure>>;
    // Blocks until the host accepts or refuses the turn, not until the turn ends. Calling it on
    // the host's thread, such as from a script or onLaunch, would deadlock.
    Result<HostTurn, HostFailure> send(const std::string& talk, const SessionSpec& spec,
                                       const std::string& text) {
        return *sendLater(talk, spec, text).get();
    }
    // co_spawn wants a result it can default-make, hence the optional.
    std::future<Sent> sendLater(const std::string& talk, const SessionSpec& spec, const std::string& text) {
        return asio::co_spawn(m_io, sending(host, *TalkID::make(talk), spec, Turn{text, {}}),
                              asio::use_future);
    }
    // Takes its arguments by value: the coroutine's frame owns them, as sendLater may return
    // before they are used.
    static asio::awaitable<Sent> sending(std::shared_ptr<SessionHost> host, TalkID talk, SessionSpec spec,
                                         Turn turn) {
        co_return co_await host->send(std::move(talk), std::move(spec), std::move(turn));
    }
    void stop(const std::string& talk) {
        asio::co_spawn(m_io, host->stop(*TalkID::make(talk)), asio::use_future).get();
    }
    void forget(const std::string& talk) {
        asio::co_spawn(m_io, host->forgetSession(*TalkID::make(talk)), asio::use_future).get();
    }
    void stopAll() { asio::co_spawn(m_io, host->stopAll(), asio::use_future).get(); }

    // Every event of a turn up to its end; fails the test when the stream stalls.
    static std::vector<AgentEvent> drain(const HostTurn& turn) {
        std::vector<AgentEvent> events;
        for (;;) {
            // Null means a finished stream or five seconds without an event; finished() tells the
            // two apart. The wait starts anew for each event.
            auto event = turn.events->nextFor(5s);
            if (!event) {
                EXPECT_TRUE(turn.events->finished()) << "the turn's stream stalled";
                return events;
            }
            events.push_back(std::move(*event));
        }
    }
    // Null unless the end is the very last event, so anything pushed after it shows as a missing
    // end.
    static std::optional<TurnEnd> endOf(const std::vector<AgentEvent>& events) {
        if (events.empty() || !events.back().is<AgentEvent::Ended>()) return std::nullopt;
        return events.back().as<AgentEvent::Ended>()->end;
    }

    std::vector<RecordLine> lines() { return record->lines().lines; }
    std::vector<std::string> events() {
        std::vector<std::string> out;
        for (auto& line : lines()) out.push_back(line.event);
        return out;
    }
    std::vector<KeptText::Entry> keptLines(const std::string& talk) {
        return kept->entries(*TalkID::make(talk)).value;
    }
    std::shared_ptr<FakeSession> session(std::size_t index) {
        std::lock_guard hold(lock);
        return index < launched.size() ? launched[index].session : nullptr;
    }
    std::size_t launches() {
        std::lock_guard hold(lock);
        return launched.size();
    }
    // Starts held by holdStarts so far.
    std::size_t startsHeld() {
        std::lock_guard hold(lock);
        return heldStarts.size();
    }
    // Lets every held start go on.
    void releaseStarts() {
        std::vector<std::shared_ptr<asio::steady_timer>> gates;
        {
            std::lock_guard hold(lock);
            holdStarts = false;
            gates.swap(heldStarts);
        }
        // Posted to the host's thread, where a start that has listed its gate is already waiting
        // by the time this runs. A cancel before the wait would have no effect and leave the start
        // held for good.
        asio::post(m_io, [gates] {
            for (const auto& gate : gates) gate->cancel();
        });
    }
    // Waits until the host has run everything queued so far and what that queued in turn.
    void settle() { test::settle(m_io); }

    // Declared before record and kept, so the folder object is destroyed after them.
    test::TempFolder dir;
    std::optional<HostRecord> record;
    std::unique_ptr<KeptText> kept;
    std::shared_ptr<SessionHost> host;

    std::mutex lock;
    SpendLimits limits;
    std::chrono::system_clock::time_point now = std::chrono::system_clock::now();
    std::optional<std::string> startFailure;
    std::function<void(FakeSession&, const Turn&)> script = answering();
    std::function<void()> onLaunch;
    bool holdStarts = false;  // starts wait until releaseStarts()
    std::vector<std::shared_ptr<asio::steady_timer>> heldStarts;
    std::vector<Launched> launched;

private:
    asio::io_context m_io;
    asio::executor_work_guard<asio::io_context::executor_type> m_work = asio::make_work_guard(m_io);
    std::thread m_thread;
};

inline SessionSpec spec(const std::string& folder, SessionSpec::Kind kind = SessionSpec::Kind::talking) {
    SessionSpec s;
    s.kind = kind;
    s.program.url = "/usr/bin/claude";
    s.life = LifeID{"life-1"};
    s.folder = folder;
    return s;
}

}  // namespace velmor::hosttest
