#pragma once
// One connected, framed link to the other program: what the handshakes and the link's owners
// program against. SocketChannel is the one real implementation; tests may hand in their own.
//
// Threads: one reader at a time; any number of senders (serialised inside); shutDown() from any
// thread wakes a blocked reader or sender.

#include <sys/types.h>
#include <memory>
#include <optional>

#include "shared/link/FrameSeal.h"
#include "shared/link/HelperFrame.h"

namespace velmor {

class HelperChannel {
public:
    virtual ~HelperChannel() = default;

    // tooLarge or closed; a sealed channel tags the frame and moves its send counter on.
    virtual WireResult<void> send(const HelperFrame& frame) = 0;
    // Waits up to `timeoutSeconds` for the start of the next frame; timedOut means no byte of a
    // new frame came and the stream is still in step.
    virtual WireResult<HelperFrame> receive(double timeoutSeconds) = 0;
    virtual void shutDown() = 0;
    // The peer's process id as the kernel reports it, or nothing.
    virtual std::optional<pid_t> peerPid() const = 0;
    // From now on every frame in both directions carries a tag. Installed once, by a handshake.
    virtual void installSeal(std::shared_ptr<FrameSeal> seal) = 0;
    virtual std::shared_ptr<FrameSeal> sealing() const = 0;
};

}  // namespace velmor
