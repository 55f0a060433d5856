/*
 * Dials a socket path through UnixSocket and translates its Status codes into HelperWire failures.
 * dial() is dialSocket() with the result widened to HelperChannel, so both give a channel whose
 * peer has already been checked.
 */
#include "shared/link/SocketTransport.h"

#include <sys/socket.h>
#include <unistd.h>
#include <cerrno>
#include <cstring>

#include "shared/link/SocketChannel.h"
#include "shared/link/UnixSocket.h"

namespace velmor {

WireResult<sockaddr_un> SocketTransport::address(const std::string& path) {
    auto addr = UnixSocket::address(path);
    if (!addr) return HelperWire::Failure::pathTooLong();
    return *addr;
}

std::optional<uid_t> SocketTransport::peerUid(int fd) {
    return UnixSocket::peerUid(fd);
}

WireResult<std::shared_ptr<HelperChannel>> SocketTransport::dial(double) {
    auto dialled = dialSocket();
    if (!dialled) return dialled.failure();
    return std::shared_ptr<HelperChannel>(dialled.value());
}

WireResult<std::shared_ptr<SocketChannel>> SocketTransport::dialSocket() {
    auto fd = UnixSocket::dial(m_path);
    if (!fd) {
        // UnixSocket::dial() puts the connect error back into errno for this read; it must happen
        // before another call overwrites it.
        int err = errno;
        switch (fd.status().code()) {
            case Status::Code::Invalid:
                return HelperWire::Failure::pathTooLong();
            // Covers a missing file as well as a socket file that nobody listens on.
            case Status::Code::NotFound:
                return HelperWire::Failure::closed();
            // Also the outcome when the peer's user id cannot be read.
            case Status::Code::Denied:
                return HelperWire::Failure::peerNotUser();
            default:
                return HelperWire::Failure::io(err);
        }
    }
    return std::make_shared<SocketChannel>(fd->release());
}

}  // namespace velmor
