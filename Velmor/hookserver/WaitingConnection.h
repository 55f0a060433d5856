#pragma once
// A relay connection kept open while its request or question waits. It notices the relay going
// away (the connection turns readable), can write one reply line on a background thread, and closes
// its descriptor exactly once: on close(), after the reply, or when the last owner lets go.
// Created and closed on the main thread.

#include <QObject>
#include <QSocketNotifier>
#include <atomic>
#include <functional>
#include <memory>
#include <string>

#include "shared/files/UniqueFd.h"

namespace velmor {

class WaitingConnection : public std::enable_shared_from_this<WaitingConnection> {
public:
    // Why the relay stopped waiting: it closed, or it said its session ended or that it gave up.
    enum class End { Closed, SessionEnded, GaveUp };
    // The reason in the relay's last bytes; anything else is a plain close.
    static End endOf(const std::string& lastBytes);

    // `said`: bytes the relay sent after its request line, read together with it.
    explicit WaitingConnection(UniqueFd fd, std::string said = {})
        : m_fd(std::move(fd)), m_said(std::move(said)) {}
    WaitingConnection(const WaitingConnection&) = delete;
    WaitingConnection& operator=(const WaitingConnection&) = delete;

    int fd() const { return m_fd.get(); }
    // Calls `onGone` on the main thread when the relay's end closes or sends anything, with what
    // it said (counting what came with the request).
    void watch(std::function<void(End)> onGone);
    // Stops watching and closes now.
    void close();
    // Stops watching, writes `line` and a newline off the main thread, then closes back on the
    // main thread.
    void replyThenClose(const std::string& line);

private:
    void stopWatching();

    UniqueFd m_fd;
    std::string m_said;
    std::atomic<bool> m_closed{false};
    std::unique_ptr<QSocketNotifier> m_notifier;
};

}  // namespace velmor
