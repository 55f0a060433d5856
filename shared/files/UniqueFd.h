#pragma once
// Owns one file descriptor and closes it once. Move-only; any thread may use its own instance.

#include <unistd.h>

namespace velmor {

class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) noexcept : m_fd(fd) {}
    ~UniqueFd() { reset(); }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    UniqueFd(UniqueFd&& other) noexcept : m_fd(other.release()) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept {
        if (this != &other) reset(other.release());
        return *this;
    }

    int get() const noexcept { return m_fd; }
    bool valid() const noexcept { return m_fd >= 0; }
    explicit operator bool() const noexcept { return valid(); }

    // Gives the descriptor up without closing it.
    int release() noexcept {
        int fd = m_fd;
        m_fd = -1;
        return fd;
    }

    // Closes the held descriptor (if any) and takes `fd`. On Linux close() releases the
    // descriptor even when it reports EINTR, so it is never retried.
    void reset(int fd = -1) noexcept {
        if (m_fd >= 0 && m_fd != fd) ::close(m_fd);
        m_fd = fd;
    }

private:
    int m_fd = -1;
};

}  // namespace velmor
