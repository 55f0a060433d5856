#pragma once
// The one event stream of an agent session. The session pushes from its strand; the one reader
// takes events in order, either by co_await next() on any Asio executor or, off Asio, with
// nextFor(). A push never blocks; finish() ends the stream after the events already pushed.

#include "shared/agent/AgentEvent.h"
#include "shared/agent/AsyncQueue.h"

namespace velmor {

using AgentEventStream = AsyncQueue<AgentEvent>;

}  // namespace velmor
