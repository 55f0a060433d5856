#include "shared/link/SocketTransport.h"

#include <cerrno>
#include <cstring>
#include <sys/socket.h>
#include <unistd.h>

#include "shared/link/SocketChannel.h"

namespace velmor {

WireResult<sockaddr_un> SocketTransport::address(const std::string& path) {
    if (path.size() > kMaxPathBytes || path.find('\0') != std::string::npos)
        return HelperWire::Failure::pathTooLong();
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, path.data(), path.size());
    return addr;
}

std::optional<uid_t> SocketTransport::peerUid(int fd) {
    ucred cred{};
    socklen_t len = sizeof cred;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) return std::nullopt;
    return cred.uid;
}

WireResult<std::shared_ptr<HelperChannel>> SocketTransport::dial(double) {
    auto addr = address(m_path);
    if (!addr) return addr.failure();
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return HelperWire::Failure::io(errno);
    int rc;
    do {
        rc = ::connect(fd, reinterpret_cast<const sockaddr*>(&addr.value()), sizeof(sockaddr_un));
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) {
        int err = errno;
        ::close(fd);
        if (err == ENOENT || err == ECONNREFUSED) return HelperWire::Failure::closed();
        return HelperWire::Failure::io(err);
    }
    auto uid = peerUid(fd);
    if (!uid || *uid != ::geteuid()) {
        ::close(fd);
        return HelperWire::Failure::peerNotUser();
    }
    return std::shared_ptr<HelperChannel>(std::make_shared<SocketChannel>(fd));
}

}  // namespace velmor
