#include "shared/link/SocketListener.h"

#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include "shared/link/SocketChannel.h"
#include "shared/link/SocketTransport.h"

namespace velmor {

namespace {

std::string folderOf(const std::string& path) {
    auto slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// Removing "whatever file is at the path" is safe only where no other user can put or swap one.
bool isPrivateFolder(const std::string& folder) {
    struct stat st {};
    if (::lstat(folder.c_str(), &st) != 0) return false;
    return S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & 077) == 0;
}

}  // namespace

WireResult<std::shared_ptr<SocketListener>> SocketListener::open(const std::string& path) {
    auto addr = SocketTransport::address(path);
    if (!addr) return addr.failure();
    if (auto probe = SocketTransport(path).dial(1.0); probe) {
        probe.value()->shutDown();
        return HelperWire::Failure::refused("another process is listening on " + path);
    }
    std::string folder = folderOf(path);
    if (!isPrivateFolder(folder)) return HelperWire::Failure::refused("the socket folder is not private: " + folder);
    ::unlink(path.c_str());
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return HelperWire::Failure::io(errno);
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&addr.value()), sizeof(sockaddr_un)) != 0 ||
        ::listen(fd, kBacklog) != 0) {
        int err = errno;
        ::close(fd);
        return HelperWire::Failure::io(err);
    }
    ::chmod(path.c_str(), 0600);
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) {
        int err = errno;
        ::close(fd);
        return HelperWire::Failure::io(err);
    }
    return std::shared_ptr<SocketListener>(new SocketListener(fd, path, st.st_dev, st.st_ino));
}

SocketListener::~SocketListener() { ::close(m_fd); }

bool SocketListener::isClosed() const {
    std::lock_guard guard(m_lock);
    return m_closed;
}

void SocketListener::close() {
    {
        std::lock_guard guard(m_lock);
        if (m_closed) return;
        m_closed = true;
    }
    struct stat st {};
    if (::lstat(m_path.c_str(), &st) == 0 && st.st_dev == m_device && st.st_ino == m_inode) ::unlink(m_path.c_str());
}

WireResult<std::shared_ptr<HelperChannel>> SocketListener::accept(int waitMs) {
    if (isClosed()) return HelperWire::Failure::closed();
    pollfd p{m_fd, POLLIN, 0};
    int ready = ::poll(&p, 1, waitMs);
    if (ready <= 0) return std::shared_ptr<HelperChannel>();
    int fd = ::accept4(m_fd, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
        int err = errno;
        if (err == EINTR || err == EAGAIN || err == ECONNABORTED) return std::shared_ptr<HelperChannel>();
        return HelperWire::Failure::io(err);
    }
    auto uid = SocketTransport::peerUid(fd);
    if (!uid || *uid != ::geteuid()) {
        ::close(fd);
        return std::shared_ptr<HelperChannel>();
    }
    return std::shared_ptr<HelperChannel>(std::make_shared<SocketChannel>(fd));
}

}  // namespace velmor
