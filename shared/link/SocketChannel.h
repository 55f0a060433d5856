#pragma once
// A HelperChannel over one connected Unix stream socket. Reads wait in poll slices of at most
// 0.2 s, so a shut mark or a passed deadline is seen within one slice; sends are whole frames
// under the send lock, so two frames never interleave and seal counters go out in wire order.
// A channel may be given a limit past which neither a read nor a send waits, which bounds a whole
// exchange on the one thread that makes it. Lock order when nested: m_sendLock, then m_stateLock
// or the seal's lock.

#include <chrono>
#include <mutex>

#include "shared/files/UniqueFd.h"
#include "shared/link/HelperChannel.h"

namespace velmor {

class SocketChannel final : public HelperChannel {
public:
    // Takes ownership of `fd`, a connected Unix stream socket opened close-on-exec. `bodyWaitSeconds`
    // is the wait for a body after its length (tests shorten it).
    explicit SocketChannel(int fd, double bodyWaitSeconds = kBodyWaitSeconds);
    ~SocketChannel() override;
    SocketChannel(const SocketChannel&) = delete;
    SocketChannel& operator=(const SocketChannel&) = delete;

    // A body that arrives no faster than this after its length is a stalled peer: malformed.
    static constexpr double kBodyWaitSeconds = 5.0;
    static constexpr std::size_t kReadChunk = 65536;

    WireResult<void> send(const HelperFrame& frame) override;
    WireResult<HelperFrame> receive(double timeoutSeconds) override;
    void shutDown() override;
    std::optional<pid_t> peerPid() const override;
    void installSeal(std::shared_ptr<FrameSeal> seal) override;
    std::shared_ptr<FrameSeal> sealing() const override;

    using Deadline = std::chrono::steady_clock::time_point;
    // From now on no read or send waits past `deadline`: a read then fails timedOut (malformed
    // inside a frame), a send timedOut.
    void limit(Deadline deadline);

    int fd() const { return m_fd.get(); }

private:
    // Exactly `size` bytes into `out` by `deadline`: timedOut when none came, malformed when some.
    WireResult<void> read(std::uint8_t* out, std::size_t size, Deadline deadline);
    bool isShut() const;
    std::optional<Deadline> limited() const;
    WireResult<void> sendBy(const std::string& bytes, Deadline deadline);

    // Constant after construction.
    const UniqueFd m_fd;
    const double m_bodyWait;

    std::mutex m_sendLock;  // held for the whole of one send

    // Guarded by m_stateLock.
    mutable std::mutex m_stateLock;
    bool m_shut = false;
    std::shared_ptr<FrameSeal> m_sealing;
    std::optional<Deadline> m_limit;
};

}  // namespace velmor
