#pragma once
// Owns one listening Unix socket file. The file is bound inside a folder that only this user can
// enter (mode 0700, owned, not a link), so the stale file it replaces and the socket it makes are
// out of every other user's reach without touching the process-wide umask; the socket itself is
// then set to 0600. Opening refuses when a live process already answers on the path.
// Accepting checks each peer's user id before a byte is read; other users' connections are
// closed without a word. Any thread; accept from one thread at a time.

#include <memory>
#include <mutex>
#include <string>

#include "shared/link/HelperListener.h"
#include "shared/link/UnixListener.h"

namespace velmor {

class SocketListener final : public HelperListener {
public:
    static constexpr int kBacklog = 16;

    // pathTooLong, refused (a live listener answers there, or the folder is not private), io.
    static WireResult<std::shared_ptr<SocketListener>> open(const std::string& path);
    ~SocketListener() override = default;
    SocketListener(const SocketListener&) = delete;
    SocketListener& operator=(const SocketListener&) = delete;

    WireResult<std::shared_ptr<HelperChannel>> accept(int waitMs) override;
    void close() override;
    bool isClosed() const override;

    const std::string& path() const { return m_path; }
    int fd() const { return m_listener->fd(); }

private:
    explicit SocketListener(std::unique_ptr<UnixListener> listener)
        : m_listener(std::move(listener)), m_path(m_listener->path()) {}

    // Constant after construction.
    const std::unique_ptr<UnixListener> m_listener;
    const std::string m_path;

    // Guarded by m_lock.
    mutable std::mutex m_lock;
    bool m_closed = false;
};

}  // namespace velmor
