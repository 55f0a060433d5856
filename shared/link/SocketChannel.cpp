/*
 * Carries whole frames over a blocking stream socket and keeps deadlines with poll and the steady
 * clock. send() encodes and writes under the send lock, going through sendBy() when a limit is
 * set. receive() reads a fixed-size length, then that many body bytes, both through read(). The
 * shut mark, limit and seal are shared between threads under m_stateLock, which is never held
 * across a socket call.
 */
#include "shared/link/SocketChannel.h"

#include "shared/files/WriteAll.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>

#include "shared/link/FrameCodec.h"

namespace velmor {

SocketChannel::SocketChannel(int fd, double bodyWaitSeconds) : m_fd(fd), m_bodyWait(bodyWaitSeconds) {}

SocketChannel::~SocketChannel() = default;

bool SocketChannel::isShut() const {
    std::lock_guard guard(m_stateLock);
    return m_shut;
}

std::optional<SocketChannel::Deadline> SocketChannel::limited() const {
    std::lock_guard guard(m_stateLock);
    return m_limit;
}

void SocketChannel::limit(Deadline deadline) {
    std::lock_guard guard(m_stateLock);
    m_limit = deadline;
}

WireResult<void> SocketChannel::send(const HelperFrame& frame) {
    std::lock_guard sending(m_sendLock);
    // The temporary shared_ptr lives to the end of this statement, so the seal stays alive through
    // the encoding even if installSeal() replaces it meanwhile.
    auto encoded = FrameCodec::encode(frame, sealing().get());
    if (!encoded) return encoded.failure();
    if (isShut()) return HelperWire::Failure::closed();
    // The limit is looked up once per send; one set while writeAll() is blocked does not shorten
    // that send.
    if (auto deadline = limited()) return sendBy(*encoded, *deadline);
    if (!writeAll(m_fd.get(), *encoded)) return HelperWire::Failure::closed();
    return {};
}

// A send that waits for room no later than `deadline`; the descriptor itself stays blocking.
WireResult<void> SocketChannel::sendBy(const std::string& bytes, Deadline deadline) {
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        // MSG_DONTWAIT makes a full buffer return EAGAIN instead of blocking, and MSG_NOSIGNAL
        // turns a vanished peer into an error instead of SIGPIPE.
        ssize_t n = ::send(m_fd.get(), bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            sent += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) return HelperWire::Failure::closed();
        // The deadline is looked at only when the buffer is full, so bytes that fit still go out
        // after it has passed.
        auto left = std::chrono::duration<double>(deadline - std::chrono::steady_clock::now()).count();
        if (left <= 0) return HelperWire::Failure::timedOut();
        pollfd p{m_fd.get(), POLLOUT, 0};
        // The cap of one day keeps the milliseconds within an int (86,400,000). The added 1 rounds
        // up: 0.0004 s left becomes a wait of 1 ms, not 0, which would spin.
        if (::poll(&p, 1, static_cast<int>(std::min(86'400.0, left) * 1000) + 1) < 0 && errno != EINTR)
            return HelperWire::Failure::io(errno);
    }
    return {};
}

WireResult<void> SocketChannel::read(std::uint8_t* out, std::size_t size, Deadline deadline) {
    if (auto limit = limited()) deadline = std::min(deadline, *limit);
    std::size_t got = 0;
    while (got < size) {
        if (isShut()) return HelperWire::Failure::closed();
        auto left = std::chrono::duration<double>(deadline - std::chrono::steady_clock::now()).count();
        // Once part of the data has been taken, the stream no longer stands at a frame boundary,
        // so a late rest is malformed and not a plain time-out.
        if (left <= 0) return got == 0 ? HelperWire::Failure::timedOut() : HelperWire::Failure::malformed();
        pollfd p{m_fd.get(), POLLIN, 0};
        // One wait for the whole time left: shutDown() shuts the socket, which ends the wait at once.
        int waitMs = static_cast<int>(std::min(86'400.0, left) * 1000) + 1;
        int ready = ::poll(&p, 1, waitMs);
        if (ready < 0) {
            if (errno == EINTR) continue;
            return HelperWire::Failure::io(errno);
        }
        if (ready == 0) continue;
        // The shut mark and the deadline are checked again between chunks; a body of 200,000 bytes
        // takes at least four reads.
        std::size_t want = std::min(size - got, kReadChunk);
        ssize_t n = ::recv(m_fd.get(), out + got, want, 0);
        if (n > 0) {
            got += static_cast<std::size_t>(n);
        } else if (n == 0) {
            // The end of the stream is reported as closed even in the middle of a frame.
            return HelperWire::Failure::closed();
        } else if (errno != EINTR && errno != EAGAIN) {
            return HelperWire::Failure::closed();
        }
    }
    return {};
}

WireResult<HelperFrame> SocketChannel::receive(double timeoutSeconds) {
    using namespace std::chrono;
    auto start = steady_clock::now();
    std::uint8_t header[HelperFrame::kLengthBytes];
    auto headerRead = read(header, sizeof header,
                           start + duration_cast<steady_clock::duration>(duration<double>(timeoutSeconds)));
    if (!headerRead) return headerRead.failure();
    auto length = FrameCodec::length(header);
    if (!length) return length.failure();
    std::string framed(*length, '\0');
    // The body gets its own clock, started after the length arrived: receive(1.0) can last about 6
    // s with the default body wait, unless the limit comes sooner.
    auto bodyRead =
        read(reinterpret_cast<std::uint8_t*>(framed.data()), framed.size(),
             steady_clock::now() + duration_cast<steady_clock::duration>(duration<double>(m_bodyWait)));
    if (!bodyRead) {
        // read() says timedOut when no body byte came, but the length is already consumed, so the
        // caller could not simply try again.
        if (bodyRead.failure().kind() == HelperWire::Failure::Kind::TimedOut)
            return HelperWire::Failure::malformed();
        return bodyRead.failure();
    }
    // The seal is fetched after the wait, so one installed while this call was blocked applies to
    // this frame.
    return FrameCodec::decode(framed, sealing().get());
}

void SocketChannel::shutDown() {
    bool was;
    {
        std::lock_guard guard(m_stateLock);
        was = m_shut;
        m_shut = true;
    }
    // Done by the first caller alone. The descriptor is shut but not closed, so its number cannot
    // be reused while another thread is still in poll or recv.
    if (!was) ::shutdown(m_fd.get(), SHUT_RDWR);
}

std::optional<pid_t> SocketChannel::peerPid() const {
    ucred cred{};
    socklen_t len = sizeof cred;
    if (::getsockopt(m_fd.get(), SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || cred.pid <= 0)
        return std::nullopt;
    return cred.pid;
}

void SocketChannel::installSeal(std::shared_ptr<FrameSeal> seal) {
    std::lock_guard guard(m_stateLock);
    m_sealing = std::move(seal);
}

std::shared_ptr<FrameSeal> SocketChannel::sealing() const {
    std::lock_guard guard(m_stateLock);
    return m_sealing;
}

}  // namespace velmor
