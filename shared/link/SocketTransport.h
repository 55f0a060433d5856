#pragma once
// Dials one Unix socket path with a plain blocking connect and checks that the process on the
// other end runs as this user (SO_PEERCRED) before anything is sent. Any thread.

#include <sys/un.h>
#include <string>

#include "shared/link/HelperTransport.h"

namespace velmor {

class SocketChannel;

class SocketTransport final : public HelperTransport {
public:
    // sun_path holds 108 bytes with its terminating zero.
    static constexpr std::size_t kMaxPathBytes = sizeof(sockaddr_un::sun_path) - 1;

    explicit SocketTransport(std::string path) : m_path(std::move(path)) {}

    // The time-out is not applied to the connect: a local connect does not wait for the peer.
    WireResult<std::shared_ptr<HelperChannel>> dial(double timeoutSeconds) override;
    // The same dial, giving the socket's own channel (for its limit).
    WireResult<std::shared_ptr<SocketChannel>> dialSocket();
    const std::string& path() const override { return m_path; }

    static WireResult<sockaddr_un> address(const std::string& path);
    // The user id of the process on the other end of a connected socket, or nothing.
    static std::optional<uid_t> peerUid(int fd);

private:
    std::string m_path;
};

}  // namespace velmor
