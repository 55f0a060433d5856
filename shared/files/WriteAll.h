#pragma once
// Writes a whole buffer to a descriptor: short writes and EINTR are retried, a non-blocking
// descriptor is waited on until it takes more. Sockets are written with MSG_NOSIGNAL, so a peer
// that went away gives an error instead of SIGPIPE. Any thread.

#include <string_view>

#include "shared/core/Status.h"

namespace velmor {

Status writeAll(int fd, std::string_view bytes);

}  // namespace velmor
