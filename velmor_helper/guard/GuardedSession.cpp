#include "velmor_helper/guard/GuardedSession.h"

#include <algorithm>
#include <asio/bind_executor.hpp>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/dispatch.hpp>
#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>

#include "shared/concurrency/BootSleep.h"
#include "velmor_helper/guard/WebAddress.h"

namespace velmor {

std::shared_ptr<GuardedSession> GuardedSession::make(asio::any_io_executor executor,
                                                     std::shared_ptr<AgentSession> inner,
                                                     std::shared_ptr<SessionGuardBook> book,
                                                     std::string session, double grace, double canaryWait,
                                                     std::function<void(const std::string& tool)> afterTool) {
    std::shared_ptr<GuardedSession> guarded(new GuardedSession(std::move(executor), std::move(inner),
                                                               std::move(book), std::move(session), grace,
                                                               canaryWait, std::move(afterTool)));
    asio::dispatch(guarded->m_strand, [weak = std::weak_ptr<GuardedSession>(guarded)] {
        if (auto self = weak.lock()) self->readNext();
    });
    return guarded;
}

GuardedSession::GuardedSession(asio::any_io_executor executor, std::shared_ptr<AgentSession> inner,
                               std::shared_ptr<SessionGuardBook> book, std::string session, double grace,
                               double canaryWait, std::function<void(const std::string& tool)> afterTool)
    : m_strand(asio::make_strand(executor)),
      m_inner(std::move(inner)),
      m_innerEvents(m_inner->events()),
      m_book(std::move(book)),
      m_session(std::move(session)),
      m_grace(grace),
      m_canaryWait(canaryWait),
      m_afterTool(std::move(afterTool)) {}

void GuardedSession::forward(AgentEvent event) {
    if (!m_tripped) (void)m_events->push(std::move(event));
}

void GuardedSession::ran(const std::string& tool) {
    if (m_afterTool) m_afterTool(tool);
}

// The waiting read is kept by the inner stream and holds the session only weakly: were it to hold
// the session, the session would hold the inner stream that holds the read, and none of the three
// would ever go while the stream stays open.
void GuardedSession::readNext() {
    m_innerEvents->asyncNext(asio::bind_executor(
        asio::any_io_executor(m_strand), [weak = weak_from_this()](std::optional<AgentEvent> event) {
            auto self = weak.lock();
            if (!self) return;
            // The agent's first events show it has started: the canary's wait looks at its deadline.
            for (const auto& wait : self->m_startWaits)
                if (auto alarm = wait.lock()) alarm->ring();
            if (!event) {
                self->m_events->finish();
                return;
            }
            auto held = std::make_shared<AgentEvent>(std::move(*event));
            asio::co_spawn(self->m_strand, self->handle(self, std::move(held)), asio::detached);
        }));
}

asio::awaitable<void> GuardedSession::handle(std::shared_ptr<GuardedSession> self,
                                             std::shared_ptr<AgentEvent> event) {
    (void)self;
    co_await route(std::move(*event));
    readNext();
}

asio::awaitable<void> GuardedSession::route(AgentEvent event) {
    if (auto* call = event.as<AgentEvent::Call>()) {
        m_kinds.insert_or_assign(call->call.id, std::make_pair(call->call.kind, call->call.agentName));
        forward(std::move(event));
        co_return;
    }
    if (auto* result = event.as<AgentEvent::ToolResult>()) {
        const std::string id = result->id;
        bool reported = m_book->reported(m_session, id);
        if (!reported) {
            asio::steady_timer timer(m_strand);
            timer.expires_after(std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                std::chrono::duration<double>(m_grace)));
            std::error_code ignored;
            co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
            reported = m_book->reported(m_session, id);
        }
        auto known = m_kinds.find(id);
        const std::string name = known == m_kinds.end() ? "a tool" : known->second.second;
        if (reported || m_ownStop) {
            ran(name);
            forward(std::move(event));
            co_return;
        }
        const std::string reason = "the guard went quiet: " + name + " ran with no check";
        const bool serverTool =
            known != m_kinds.end() && (known->second.first.kind() == ToolKind::Case::door ||
                                       known->second.first.kind() == ToolKind::Case::otherServer);
        if (!serverTool && result->failed && m_refused.count(id)) {
            ran(name);
            forward(std::move(event));
            co_return;
        }
        co_await trip(reason);
        co_return;
    }
    if (auto* received = event.as<AgentEvent::Received>()) {
        auto known = m_kinds.find(received->id);
        if (known != m_kinds.end() && known->second.first.kind() == ToolKind::Case::webSearch)
            m_book->received(m_session, received->addresses);
        co_return;
    }
    if (auto* refused = event.as<AgentEvent::RefusedBeforeRun>()) {
        m_refused.insert(refused->id);
        co_return;
    }
    if (event.is<AgentEvent::Ended>()) ran("");
    forward(std::move(event));
}

asio::awaitable<void> GuardedSession::trip(std::string reason) {
    if (m_tripped) co_return;
    TurnEnd end;
    end.reason = TurnEnd::Reason::failed(std::move(reason));
    (void)m_events->push(AgentEvent::Ended{end});
    m_tripped = true;
    co_await m_inner->stop();
    m_events->finish();
}

asio::awaitable<std::optional<AgentSeamError>> GuardedSession::send(Turn turn) {
    // Shared, not moved through the frames: g++ 12 destroys a moved coroutine argument twice.
    auto self = shared_from_this();
    auto shared = std::make_shared<Turn>(std::move(turn));
    auto failed = co_await asio::co_spawn(m_strand, sendHere(self, shared), asio::use_awaitable);
    co_return failed;
}

asio::awaitable<std::optional<AgentSeamError>> GuardedSession::sendHere(std::shared_ptr<GuardedSession> self,
                                                                        std::shared_ptr<Turn> turn) {
    (void)self;
    if (m_tripped) co_return AgentSeamError::startFailed(kStopped);
    if (!m_canaryOK) {
        // The wait counts from the agent's first sign of life: on a loaded machine Claude Code
        // alone can take longer than the whole wait to reach its start hooks.
        const auto wait = std::chrono::duration_cast<std::chrono::steady_clock::duration>(
            std::chrono::duration<double>(std::max(0.0, m_canaryWait)));
        const auto latest = m_started + std::max(wait, std::chrono::steady_clock::duration(kSilentStart));
        // Armed for the deadline and rung by the agent's events (it may have started, which moves the
        // deadline), by the canary and by the session's close.
        const std::function<std::chrono::steady_clock::time_point()> deadline = [this, wait, latest] {
            const auto up = m_inner->upSince();
            return up ? std::min(latest, std::max(*up, m_started) + wait) : latest;
        };
        auto alarm = std::make_shared<BootAlarm>(m_strand);
        m_startWaits.push_back(alarm);
        asio::awaitable<bool> waiting = m_book->waitCanary(m_session, alarm, deadline);
        m_canaryOK = co_await std::move(waiting);
        std::erase_if(m_startWaits, [&](const std::weak_ptr<BootAlarm>& weak) {
            auto other = weak.lock();
            return !other || other == alarm;
        });
        if (!m_canaryOK) {
            m_tripped = true;
            co_await m_inner->stop();
            m_events->finish();
            co_return AgentSeamError::startFailed(kNoCanary);
        }
    }
    m_book->received(m_session, WebAddress::all(turn->text));
    m_book->beginTurn(m_session);
    auto failed = co_await m_inner->send(*turn);
    co_return failed;
}

asio::awaitable<void> GuardedSession::stop() {
    co_await asio::co_spawn(m_strand, stopHere(shared_from_this()), asio::use_awaitable);
}

asio::awaitable<void> GuardedSession::stopHere(std::shared_ptr<GuardedSession> self) {
    (void)self;
    m_ownStop = true;
    co_await m_inner->stop();
}

}  // namespace velmor
