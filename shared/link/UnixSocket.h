#pragma once
// The small pieces every Unix stream socket of the programs shares: the address of a path, the
// user on the other end, and a dial that trusts only this user. Sockets are close-on-exec;
// writes to them go through writeAll, which sends with MSG_NOSIGNAL. Any thread.

#include <sys/types.h>
#include <sys/un.h>

#include <optional>
#include <string>

#include "shared/core/Status.h"
#include "shared/files/UniqueFd.h"

namespace velmor {

class UnixSocket {
public:
    // sun_path holds 108 bytes with its terminating zero.
    static constexpr std::size_t kMaxPathBytes = sizeof(sockaddr_un::sun_path) - 1;

    // nullopt when the path does not fit (or holds a zero byte).
    static std::optional<sockaddr_un> address(const std::string& path);
    // The user id of the process on the other end of a connected socket, or nothing.
    static std::optional<uid_t> peerUid(int fd);
    // The process on the other end when it connected; nothing when the system cannot say.
    static std::optional<pid_t> peerPid(int fd);
    static bool peerIsThisUser(int fd);

    // Connects to `path` and checks the peer runs as this user. Errors: notFound when nothing
    // listens there (no file, or refused), denied for another user's peer, invalid for a path
    // that does not fit, io otherwise. errno is left from the failing call.
    static Result<UniqueFd> dial(const std::string& path);

    // Whether a live listener answers on `path`. A listener whose backlog is full makes the
    // connect wait; after `waitMs` that still counts as live.
    static bool answers(const std::string& path, int waitMs = 1000);
};

}  // namespace velmor
