#pragma once
// The wrapper the chat host hands the session host for every hosted session: it passes the inner
// session's events on unchanged and, once the inner stream has ended, finishes its own and runs
// `onEnd` (the chat host's clean-up of the session) once.

#include <asio/any_io_executor.hpp>
#include <functional>
#include <memory>
#include <string>

#include "shared/agent/AgentSession.h"

namespace velmor {

class ChatSession final : public AgentSession, public std::enable_shared_from_this<ChatSession> {
public:
    // Starts forwarding at once on `executor`.
    static std::shared_ptr<ChatSession> make(asio::any_io_executor executor, std::string id,
                                             std::shared_ptr<AgentSession> inner,
                                             std::function<void()> onEnd);

    std::shared_ptr<AgentEventStream> events() const override { return m_events; }
    asio::awaitable<std::optional<AgentSeamError>> send(Turn turn) override;
    asio::awaitable<void> stop() override;

    const std::string& id() const { return m_id; }
    const std::shared_ptr<AgentSession>& inner() const { return m_inner; }

private:
    ChatSession(std::string id, std::shared_ptr<AgentSession> inner)
        : m_id(std::move(id)), m_inner(std::move(inner)) {}
    static asio::awaitable<void> forward(std::shared_ptr<AgentEventStream> from,
                                         std::shared_ptr<AgentEventStream> to, std::function<void()> onEnd);
    static asio::awaitable<std::optional<AgentSeamError>> sendInner(std::shared_ptr<AgentSession> inner,
                                                                    Turn turn);
    static asio::awaitable<void> stopInner(std::shared_ptr<AgentSession> inner);

    // Constant after construction.
    const std::string m_id;
    const std::shared_ptr<AgentSession> m_inner;
    const std::shared_ptr<AgentEventStream> m_events = std::make_shared<AgentEventStream>();
};

}  // namespace velmor
