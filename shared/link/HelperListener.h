#pragma once
// A listening socket file owned by one process: what the link's owners program against.
// SocketListener is the one real implementation.

#include <memory>

#include "shared/link/HelperChannel.h"

namespace velmor {

class HelperListener {
public:
    virtual ~HelperListener() = default;

    // Waits up to `waitMs` (-1: without end) for one connection. A channel (unsealed, peer
    // already checked to be this user) or nullptr when nothing usable came in time; closed once
    // the listener is closed, io for a failure of accept that cannot be retried. close() from
    // another thread ends a wait at once.
    virtual WireResult<std::shared_ptr<HelperChannel>> accept(int waitMs) = 0;
    // Ends the listener once and removes its socket file if it is still the one it made.
    virtual void close() = 0;
    virtual bool isClosed() const = 0;
};

}  // namespace velmor
