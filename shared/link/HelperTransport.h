#pragma once
// Dialling the other program's socket: what the helper's link host and the shim client program
// against. SocketTransport is the one real implementation.

#include <memory>
#include <string>

#include "shared/link/HelperChannel.h"

namespace velmor {

class HelperTransport {
public:
    virtual ~HelperTransport() = default;
    // A fresh unsealed channel to a process of this user, or pathTooLong, closed, io, peerNotUser.
    virtual WireResult<std::shared_ptr<HelperChannel>> dial(double timeoutSeconds) = 0;
    virtual const std::string& path() const = 0;
};

}  // namespace velmor
