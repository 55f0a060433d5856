/*
 * Binds a socket file, replacing a stale one, and accepts connections from this user only. open()
 * probes for a live listener, clears the path, binds, and notes the device and inode of the new
 * file, which removeSocketFile() later compares before it unlinks anything. accept() reports its
 * outcome in the fields of Accepted.
 */
#include "shared/link/UnixListener.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "shared/link/UnixSocket.h"

namespace velmor {

Result<std::unique_ptr<UnixListener>> UnixListener::open(const std::string& path, Options options) {
    auto addr = UnixSocket::address(path);
    if (!addr) return Status::invalid("The socket path is too long: " + path);
    if (UnixSocket::answers(path)) return Status::denied("Another process is listening on " + path + ".");
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0) {
        // The probe above got no answer, so a socket of this user found here counts as stale and
        // must go, since bind fails on an existing file. lstat judges a link as itself, so a link
        // is refused.
        if (!S_ISSOCK(st.st_mode) || st.st_uid != ::geteuid())
            return Status::denied("Something other than a socket of this user is at " + path + ".");
        ::unlink(path.c_str());
    }
    const int flags = SOCK_STREAM | SOCK_CLOEXEC | (options.nonBlocking ? SOCK_NONBLOCK : 0);
    UniqueFd fd(::socket(AF_UNIX, flags, 0));
    if (!fd) return Status::fromErrno(errno, "socket");
    if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&*addr), sizeof(sockaddr_un)) != 0)
        return Status::fromErrno(errno, "bind " + path);
    ::chmod(path.c_str(), 0600);
    // Read through the path because fstat on the descriptor would describe the socket object, not
    // the file bound in the folder.
    if (::lstat(path.c_str(), &st) != 0) return Status::fromErrno(errno, "stat " + path);
    if (::listen(fd.get(), options.backlog) != 0) {
        // unlink may change errno, so the cause is kept for the status.
        int err = errno;
        ::unlink(path.c_str());
        return Status::fromErrno(err, "listen on " + path);
    }
    return std::unique_ptr<UnixListener>(
        new UnixListener(std::move(fd), path, st.st_dev, st.st_ino, options.nonBlocking));
}

UnixListener::Accepted UnixListener::accept() {
    Accepted out;
    // On Linux an accepted socket does not inherit these flags from the listener, so they are
    // given again.
    const int flags = SOCK_CLOEXEC | (m_nonBlocking ? SOCK_NONBLOCK : 0);
    out.fd.reset(::accept4(m_fd.get(), nullptr, nullptr, flags));
    if (!out.fd) {
        out.error = errno;
        return out;
    }
    if (!UnixSocket::peerIsThisUser(out.fd.get())) {
        out.fd.reset();
        // Error stays 0 here, which tells a refused peer from a failed accept.
        out.refusedPeer = true;
        return out;
    }
    out.peer = UnixSocket::peerPid(out.fd.get()).value_or(0);
    return out;
}

void UnixListener::shutDown() {
    ::shutdown(m_fd.get(), SHUT_RDWR);
}

void UnixListener::removeSocketFile() const {
    // Inode numbers are unique only within one device, so both must match.
    struct stat st {};
    // Another copy may have taken the path over since.
    if (::lstat(m_path.c_str(), &st) == 0 && st.st_dev == m_device && st.st_ino == m_inode)
        ::unlink(m_path.c_str());
}

}  // namespace velmor
