/*
 * Opens a listening socket in a private folder and turns each accepted connection into a
 * SocketChannel. UnixListener does the binding and the peer check; this code adds the folder
 * check, the closed mark and the translation of errors. accept() gives a null channel when there
 * is nothing to hand over this time, and a failure when the listener is closed or broken. close()
 * may run while another thread waits in accept().
 */
#include "shared/link/SocketListener.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>

#include "shared/link/SocketChannel.h"
#include "shared/link/SocketTransport.h"
#include "shared/link/UnixSocket.h"

namespace velmor {

namespace {

// "a.sock" gives ".", "/a.sock" gives "/" and "/run/x/a.sock" gives "/run/x".
std::string folderOf(const std::string& path) {
    auto slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// Removing "whatever file is at the path" is safe only where no other user can put or swap one.
bool isPrivateFolder(const std::string& folder) {
    struct stat st {};
    if (::lstat(folder.c_str(), &st) != 0) return false;
    // lstat does not follow links, so a link to a private folder fails S_ISDIR. Mode 0700 passes;
    // 0750 leaves 050 after the mask and fails.
    return S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & 077) == 0;
}

}  // namespace

WireResult<std::shared_ptr<SocketListener>> SocketListener::open(const std::string& path) {
    auto addr = SocketTransport::address(path);
    if (!addr) return addr.failure();
    if (UnixSocket::answers(path))
        return HelperWire::Failure::refused("another process is listening on " + path);
    std::string folder = folderOf(path);
    if (!isPrivateFolder(folder))
        return HelperWire::Failure::refused("the socket folder is not private: " + folder);
    auto listener = UnixListener::open(path, UnixListener::Options{kBacklog, false});
    if (!listener) {
        // Saved first, before the calls below can change errno.
        int err = errno;
        if (listener.status().code() == Status::Code::Denied)
            return HelperWire::Failure::refused(listener.status().message());
        return HelperWire::Failure::io(err);
    }
    return std::shared_ptr<SocketListener>(new SocketListener(std::move(*listener)));
}

bool SocketListener::isClosed() const {
    std::lock_guard guard(m_lock);
    return m_closed;
}

void SocketListener::close() {
    {
        std::lock_guard guard(m_lock);
        if (m_closed) return;
        // Set before the shutdown, so an accept() woken by it finds the mark on its second look
        // and reports closed.
        m_closed = true;
    }
    m_listener->removeSocketFile();
    // Ends a wait in accept() at once, so callers need not wake now and then to look.
    m_listener->shutDown();
}

WireResult<std::shared_ptr<HelperChannel>> SocketListener::accept(int waitMs) {
    if (isClosed()) return HelperWire::Failure::closed();
    pollfd p{m_listener->fd(), POLLIN, 0};
    int ready = ::poll(&p, 1, waitMs);
    if (isClosed()) return HelperWire::Failure::closed();
    // A wait broken by a signal (-1) is treated like one that ran out (0): the caller just calls
    // again.
    if (ready <= 0) return std::shared_ptr<HelperChannel>();
    auto accepted = m_listener->accept();
    if (!accepted.fd) {
        int err = accepted.error;
        // These concern one connection or one moment, not the listener, so they do not end the
        // caller's loop.
        if (accepted.refusedPeer || err == EINTR || err == EAGAIN || err == ECONNABORTED)
            return std::shared_ptr<HelperChannel>();
        return HelperWire::Failure::io(err);
    }
    // release() hands the descriptor over to the channel, which closes it from then on.
    return std::shared_ptr<HelperChannel>(std::make_shared<SocketChannel>(accepted.fd.release()));
}

}  // namespace velmor
