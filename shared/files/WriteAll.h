#pragma once
// Writes a whole buffer to a descriptor: short writes and EINTR are retried, a non-blocking
// descriptor is waited on until it takes more. Sockets are written with MSG_NOSIGNAL, so a peer
// that went away gives an error instead of SIGPIPE. Any thread.

#include <string_view>

#include "shared/core/Status.h"

namespace velmor {

// `waitMs` bounds each wait for a descriptor that takes no more (a non-blocking one, or one with
// a send timeout); -1 waits as long as it takes, 0 gives up at once with timedOut.
Status writeAll(int fd, std::string_view bytes, int waitMs = -1);

}  // namespace velmor
