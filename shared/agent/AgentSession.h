#pragma once
// The interface of one hosted agent session. Only reference objects implement it: the helper
// holds a session by shared_ptr and calls it from several coroutines at once (the sender, the
// event reader, a stopper); each implementation orders its own operations on its strand.

#include <asio/awaitable.hpp>
#include <chrono>
#include <memory>
#include <optional>

#include "shared/agent/AgentEventStream.h"
#include "shared/agent/AgentSeamError.h"
#include "shared/agent/Turn.h"

namespace velmor {

class AgentSession {
public:
    virtual ~AgentSession() = default;

    // One stream for the whole life of the session (every call gives the same stream). It keeps
    // every event until read and finishes after the session's last event, once the agent is gone.
    virtual std::shared_ptr<AgentEventStream> events() const = 0;

    // Starts one turn and completes once its message was handed to the agent; nothing on success.
    // What the turn does arrives as events, its end as one `ended` event. Fails with busy while
    // another turn runs, and with startFailed when the session can take no turn or the message
    // cannot be built or delivered.
    virtual asio::awaitable<std::optional<AgentSeamError>> send(Turn turn) = 0;

    // Ends the session: a running turn ends `stopped` (or `failed` when the agent had to be
    // killed), the agent is made to exit, and this completes once it has exited. Never fails.
    virtual asio::awaitable<void> stop() = 0;

    // When the agent first showed it runs (or ended), nothing while it has not yet. Waits for
    // the agent's own start-up count from here; a session that cannot tell answers its making.
    virtual std::optional<std::chrono::steady_clock::time_point> upSince() const { return m_made; }

private:
    std::chrono::steady_clock::time_point m_made = std::chrono::steady_clock::now();
};

}  // namespace velmor
