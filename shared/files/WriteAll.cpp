/*
 * Pushes a buffer out by trying send() first and changing to write() for the rest of the call once
 * the descriptor proves not to be a socket. An empty buffer succeeds without touching the
 * descriptor.
 */
#include "shared/files/WriteAll.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace velmor {

Status writeAll(int fd, std::string_view bytes) {
    bool socket = true;
    while (!bytes.empty()) {
        ssize_t n = socket ? ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL)
                           : ::write(fd, bytes.data(), bytes.size());
        // ENOTSOCK means nothing went out, so the same bytes go round again through write().
        if (n < 0 && socket && errno == ENOTSOCK) {
            socket = false;
            continue;
        }
        if (n < 0) {
            if (errno == EINTR) continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK) {
                pollfd p{fd, POLLOUT, 0};
                if (::poll(&p, 1, -1) < 0 && errno != EINTR) return Status::fromErrno(errno, "wait to write");
                continue;
            }
            return Status::fromErrno(errno, "write");
        }
        if (n == 0) return Status::io("write: no progress");
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return Status::ok();
}

}  // namespace velmor
