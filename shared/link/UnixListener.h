#pragma once
// Owns one listening Unix stream socket file. The socket is close-on-exec and set to mode 0600
// once bound; a stale socket file of this user (nobody answers on it) is replaced, anything else
// at the path is left alone and refused. Each accepted peer is checked to be this user before a
// byte is read; another user's connection is closed without a word. The hook server, the
// single-instance socket and the helper link all listen through it. Accept from one thread at
// a time; shutDown() may be called from any thread to wake it.

#include <sys/types.h>

#include <memory>
#include <string>

#include "shared/core/Status.h"
#include "shared/files/UniqueFd.h"

namespace velmor {

class UnixListener {
public:
    struct Options {
        int backlog = 16;
        bool nonBlocking = false;  // accepted sockets are non-blocking too
    };

    // Errors: invalid (path too long), denied (a live listener answers, or the path holds
    // something other than a stale socket of this user), io.
    static Result<std::unique_ptr<UnixListener>> open(const std::string& path, Options options);
    static Result<std::unique_ptr<UnixListener>> open(const std::string& path) {
        return open(path, Options{});
    }
    // Closing leaves the file in place (see removeSocketFile).
    ~UnixListener() = default;
    UnixListener(const UnixListener&) = delete;
    UnixListener& operator=(const UnixListener&) = delete;

    struct Accepted {
        UniqueFd fd;               // invalid when no connection was taken
        int error = 0;             // errno of a failed accept (EAGAIN when none was waiting)
        bool refusedPeer = false;  // another user's connection, closed
        pid_t peer = 0;            // the connecting process, 0 when the system cannot say
    };
    Accepted accept();

    // Wakes a thread blocked in accept(); later accepts fail.
    void shutDown();
    // Closes the socket once no thread is in accept() any more.
    void close() { m_fd.reset(); }
    // Removes the socket file when it is still the one this listener bound.
    void removeSocketFile() const;

    int fd() const { return m_fd.get(); }
    const std::string& path() const { return m_path; }

private:
    UnixListener(UniqueFd fd, std::string path, dev_t device, ino_t inode, bool nonBlocking)
        : m_fd(std::move(fd)),
          m_path(std::move(path)),
          m_device(device),
          m_inode(inode),
          m_nonBlocking(nonBlocking) {}

    UniqueFd m_fd;
    // Constant after construction.
    const std::string m_path;
    const dev_t m_device;
    const ino_t m_inode;
    const bool m_nonBlocking;
};

}  // namespace velmor
