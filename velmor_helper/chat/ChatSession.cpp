/*
 * Relays one agent session's events through a second stream, so that a callback can run once the
 * first stream is over. A coroutine started by make() moves the events across, while send() and
 * stop() go straight to the inner session.
 */
#include "velmor_helper/chat/ChatSession.h"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>

namespace velmor {

std::shared_ptr<ChatSession> ChatSession::make(asio::any_io_executor executor, std::string id,
                                               std::shared_ptr<AgentSession> inner,
                                               std::function<void()> onEnd) {
    // The constructor is private, which rules out std::make_shared here.
    std::shared_ptr<ChatSession> session(new ChatSession(std::move(id), std::move(inner)));
    // The forwarder holds the two streams, not the session, so a dropped session can go.
    auto from = session->m_inner->events();
    asio::co_spawn(executor, forward(from, session->m_events, std::move(onEnd)), asio::detached);
    return session;
}

asio::awaitable<void> ChatSession::forward(std::shared_ptr<AgentEventStream> from,
                                           std::shared_ptr<AgentEventStream> to,
                                           std::function<void()> onEnd) {
    for (;;) {
        auto event = co_await from->next();
        if (!event) break;
        to->push(std::move(*event));
    }
    // The reader's stream is finished before onEnd, so its end does not wait for the clean-up.
    to->finish();
    if (onEnd) onEnd();
}

asio::awaitable<std::optional<AgentSeamError>> ChatSession::sendInner(std::shared_ptr<AgentSession> inner,
                                                                      Turn turn) {
    auto sent = co_await inner->send(std::move(turn));
    co_return sent;
}

asio::awaitable<void> ChatSession::stopInner(std::shared_ptr<AgentSession> inner) {
    co_await inner->stop();
}

asio::awaitable<std::optional<AgentSeamError>> ChatSession::send(Turn turn) {
    // Copied before the first suspension; after it nothing here reads a member, so the wrapper may
    // go while the inner call is still running.
    auto inner = m_inner;
    auto sent = co_await sendInner(inner, std::move(turn));
    co_return sent;
}

asio::awaitable<void> ChatSession::stop() {
    auto inner = m_inner;
    co_await stopInner(inner);
}

}  // namespace velmor
