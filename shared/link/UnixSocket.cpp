/*
 * Builds Unix socket addresses, reads a peer's identity from SO_PEERCRED, and connects to or
 * probes a path. dial() returns a connected descriptor only after the peer check has passed, while
 * answers() just finds out whether someone listens and drops its connection.
 */
#include "shared/link/UnixSocket.h"

#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace velmor {

std::optional<sockaddr_un> UnixSocket::address(const std::string& path) {
    // A zero byte inside the path would end it early and name another file.
    if (path.size() > kMaxPathBytes || path.find('\0') != std::string::npos) return std::nullopt;
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // Copies no terminator; the zeroed structure supplies it.
    std::memcpy(addr.sun_path, path.data(), path.size());
    return addr;
}

std::optional<uid_t> UnixSocket::peerUid(int fd) {
    ucred cred{};
    socklen_t len = sizeof cred;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) return std::nullopt;
    return cred.uid;
}

std::optional<pid_t> UnixSocket::peerPid(int fd) {
    ucred cred{};
    socklen_t len = sizeof cred;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) return std::nullopt;
    return cred.pid;
}

bool UnixSocket::peerIsThisUser(int fd) {
    auto uid = peerUid(fd);
    // An unreadable user id counts as another user.
    return uid && *uid == ::geteuid();
}

Result<UniqueFd> UnixSocket::dial(const std::string& path) {
    auto addr = address(path);
    if (!addr) return Status::invalid("The socket path is too long: " + path);
    UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd) return Status::fromErrno(errno, "socket");
    int rc;
    do {
        rc = ::connect(fd.get(), reinterpret_cast<const sockaddr*>(&*addr), sizeof(sockaddr_un));
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) {
        int err = errno;
        // ENOENT means no file, ECONNREFUSED a file with no listener behind it.
        if (err == ENOENT || err == ECONNREFUSED) return Status::notFound("Nothing listens on " + path + ".");
        Status failed = Status::io("Could not connect to " + path + ": " + std::strerror(err) + ".");
        // Building the message may change errno, which SocketTransport::dialSocket() reads after
        // this returns.
        errno = err;
        return failed;
    }
    if (!peerIsThisUser(fd.get())) return Status::denied("Another user answers on " + path + ".");
    return fd;
}

bool UnixSocket::answers(const std::string& path, int waitMs) {
    auto addr = address(path);
    if (!addr) return false;
    UniqueFd probe(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!probe) return false;
    // 1500 ms becomes 1 s and 500,000 µs. On Linux the send time-out also bounds a connect that
    // waits for room in the listener's queue.
    timeval tv{waitMs / 1000, (waitMs % 1000) * 1000};
    ::setsockopt(probe.get(), SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    // EAGAIN means the queue stayed full for the whole wait, so a listener does exist. On success
    // the listener sees a connection that closes at once.
    return ::connect(probe.get(), reinterpret_cast<const sockaddr*>(&*addr), sizeof(sockaddr_un)) == 0 ||
           errno == EAGAIN;
}

}  // namespace velmor
