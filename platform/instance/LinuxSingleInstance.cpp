// app.sock with plain Unix sockets and QSocketNotifier, so nothing blocks the main thread while a
// second start talks to us.
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>

#include <QSocketNotifier>

#include "platform/instance/SingleInstance.h"
#include "shared/files/UniqueFd.h"
#include "shared/files/WriteAll.h"
#include "shared/link/UnixListener.h"
#include "shared/link/UnixSocket.h"

namespace velmor {
namespace {

constexpr int kForwardTimeoutMs = 3000;

// One object can play either part: forward() is the sending side, while listenOn(), accept() and
// read() are the receiving side, driven by socket notifiers. Each connection gathers bytes in its
// own Conn until the sender ends its half; then it is answered, dropped and its arguments go to
// the handler.
class LinuxSingleInstance : public SingleInstance {
public:
    // Notifiers go before the descriptors they watch. Only an instance that listened has an
    // m_listener, so a start that merely forwarded leaves the other's socket file in place.
    ~LinuxSingleInstance() override {
        m_conns.clear();
        m_notifier.reset();
        if (m_listener) m_listener->removeSocketFile();
    }

    Role claim(const std::string& socketPath, const std::vector<std::string>& args) override {
        if (!UnixSocket::address(socketPath)) return Role::Failed;
        // Forwarding comes first, so a live instance wins. The second round covers another start
        // taking the path between our failed forward and our failed listen: forward() can now
        // reach it.
        for (int attempt = 0; attempt < 2; ++attempt) {
            if (forward(socketPath, args)) return Role::Forwarded;
            if (listenOn(socketPath)) return Role::Primary;
        }
        return Role::Failed;
    }

    void setHandler(Handler handler) override { m_handler = std::move(handler); }

private:
    struct Conn {
        UniqueFd fd;
        std::string data;
        std::unique_ptr<QSocketNotifier> notifier;  // declared after fd: goes before it closes
    };

    // True when a running instance took the arguments.
    static bool forward(const std::string& path, const std::vector<std::string>& args) {
        auto fd = UnixSocket::dial(path);
        if (!fd) return false;
        std::string message;
        // Every argument gets a closing NUL, so {"a", "bc"} travels as 5 bytes and an empty
        // argument still counts as one.
        for (const auto& a : args) {
            message += a;
            message.push_back('\0');
        }
        bool ok = message.size() <= kMaxMessageBytes && writeAll(fd->get(), message).isOk();
        ::shutdown(fd->get(), SHUT_WR);
        // Shutting the write side is what tells the reader that the message is complete; without
        // it the answer would not come. A peer that closes without answering also wakes poll, but
        // recv then does not return 1 and the forward counts as failed.
        if (ok) {
            pollfd p{fd->get(), POLLIN, 0};
            char ack = 0;
            ok = ::poll(&p, 1, kForwardTimeoutMs) == 1 && ::recv(fd->get(), &ack, 1, 0) == 1;
        }
        return ok;
    }

    bool listenOn(const std::string& path) {
        // A leftover socket of ours (nobody answered) is replaced; anything else is left alone.
        auto opened = UnixListener::open(path, UnixListener::Options{8, true});
        if (!opened) return false;
        m_listener = std::move(*opened);
        m_notifier = std::make_unique<QSocketNotifier>(m_listener->fd(), QSocketNotifier::Read);
        QObject::connect(m_notifier.get(), &QSocketNotifier::activated, m_notifier.get(),
                         [this] { accept(); });
        return true;
    }

    void accept() {
        for (;;) {
            auto accepted = m_listener->accept();
            if (accepted.refusedPeer) continue;
            if (!accepted.fd) return;
            // Taken before the move, because the map key, the notifier and the later lookup in
            // read() all use this number.
            const int fd = accepted.fd.get();
            auto& conn = m_conns[fd];
            conn.fd = std::move(accepted.fd);
            conn.notifier = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read);
            QObject::connect(conn.notifier.get(), &QSocketNotifier::activated, conn.notifier.get(),
                             [this, fd] { read(fd); });
        }
    }

    void read(int fd) {
        auto it = m_conns.find(fd);
        if (it == m_conns.end()) return;
        char buf[4096];
        for (;;) {
            ssize_t n = ::recv(fd, buf, sizeof buf, 0);
            if (n > 0) {
                it->second.data.append(buf, static_cast<std::size_t>(n));
                if (it->second.data.size() > kMaxMessageBytes) return drop(fd);
                continue;
            }
            // Nothing more for now: the bytes so far stay in the Conn until the notifier fires
            // again.
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
            if (n < 0 && errno == EINTR) continue;
            break;  // end of the message (or an error)
        }
        std::vector<std::string> args;
        const std::string& data = it->second.data;
        std::size_t start = 0;
        // For "a", NUL, "bc", NUL the cuts fall at i = 1 (start 0, length 1) and i = 4 (start 2,
        // length 2). Bytes after the last NUL are not taken.
        for (std::size_t i = 0; i < data.size(); ++i) {
            if (data[i] == '\0') {
                args.emplace_back(data, start, i - start);
                start = i + 1;
            }
        }
        // Answered before the handler runs, so the sender does not wait for its work. The handler
        // gets copies, since drop() erases the Conn that `data` refers to.
        writeAll(fd, std::string_view("\1", 1), 0);
        drop(fd);
        if (m_handler) m_handler(args);
    }

    void drop(int fd) {
        auto it = m_conns.find(fd);
        if (it == m_conns.end()) return;
        m_conns.erase(it);
    }

    std::unique_ptr<UnixListener> m_listener;
    std::unique_ptr<QSocketNotifier> m_notifier;
    std::map<int, Conn> m_conns;
    Handler m_handler;
};

}  // namespace

std::unique_ptr<SingleInstance> makeSingleInstance() {
    return std::make_unique<LinuxSingleInstance>();
}

}  // namespace velmor
