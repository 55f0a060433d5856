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

namespace velmor {
namespace {

constexpr int kForwardTimeoutMs = 3000;

bool fillAddress(const std::string& path, sockaddr_un& addr) {
    std::memset(&addr, 0, sizeof addr);
    addr.sun_family = AF_UNIX;
    if (path.size() >= sizeof addr.sun_path) return false;
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    return true;
}

bool peerIsUs(int fd) {
    ucred cred{};
    socklen_t len = sizeof cred;
    return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0 && cred.uid == ::getuid();
}

bool writeAll(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

class LinuxSingleInstance : public SingleInstance {
public:
    ~LinuxSingleInstance() override {
        for (auto& [fd, conn] : m_conns) ::close(fd);
        m_listener.reset();
        if (m_listenFd >= 0) {
            ::close(m_listenFd);
            ::unlink(m_path.c_str());
        }
    }

    Role claim(const std::string& socketPath, const std::vector<std::string>& args) override {
        sockaddr_un addr{};
        if (!fillAddress(socketPath, addr)) return Role::Failed;
        for (int attempt = 0; attempt < 2; ++attempt) {
            if (forward(addr, args)) return Role::Forwarded;
            if (listenOn(socketPath, addr)) return Role::Primary;
        }
        return Role::Failed;
    }

    void setHandler(Handler handler) override { m_handler = std::move(handler); }

private:
    struct Conn {
        std::string data;
        std::unique_ptr<QSocketNotifier> notifier;
    };

    // True when a running instance took the arguments.
    static bool forward(const sockaddr_un& addr, const std::vector<std::string>& args) {
        int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) return false;
        if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0 || !peerIsUs(fd)) {
            ::close(fd);
            return false;
        }
        std::string message;
        for (const auto& a : args) {
            message += a;
            message.push_back('\0');
        }
        bool ok = message.size() <= kMaxMessageBytes && writeAll(fd, message.data(), message.size());
        ::shutdown(fd, SHUT_WR);
        if (ok) {
            pollfd p{fd, POLLIN, 0};
            char ack = 0;
            ok = ::poll(&p, 1, kForwardTimeoutMs) == 1 && ::recv(fd, &ack, 1, 0) == 1;
        }
        ::close(fd);
        return ok;
    }

    bool listenOn(const std::string& path, const sockaddr_un& addr) {
        // A leftover socket of ours (nobody answered) is removed; anything else is left alone.
        struct stat st{};
        if (::lstat(path.c_str(), &st) == 0) {
            if (!S_ISSOCK(st.st_mode) || st.st_uid != ::getuid()) return false;
            ::unlink(path.c_str());
        }
        int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (fd < 0) return false;
        mode_t old = ::umask(0177);
        int bound = ::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
        ::umask(old);
        if (bound != 0 || ::listen(fd, 8) != 0) {
            ::close(fd);
            return false;
        }
        m_listenFd = fd;
        m_path = path;
        m_listener = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read);
        QObject::connect(m_listener.get(), &QSocketNotifier::activated, m_listener.get(), [this] { accept(); });
        return true;
    }

    void accept() {
        for (;;) {
            int fd = ::accept4(m_listenFd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
            if (fd < 0) return;
            if (!peerIsUs(fd)) {
                ::close(fd);
                continue;
            }
            auto& conn = m_conns[fd];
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
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
            if (n < 0 && errno == EINTR) continue;
            break;  // end of the message (or an error)
        }
        std::vector<std::string> args;
        const std::string& data = it->second.data;
        std::size_t start = 0;
        for (std::size_t i = 0; i < data.size(); ++i) {
            if (data[i] == '\0') {
                args.emplace_back(data, start, i - start);
                start = i + 1;
            }
        }
        const char ack = 1;
        ::send(fd, &ack, 1, MSG_NOSIGNAL);
        drop(fd);
        if (m_handler) m_handler(args);
    }

    void drop(int fd) {
        auto it = m_conns.find(fd);
        if (it == m_conns.end()) return;
        it->second.notifier.reset();
        ::close(fd);
        m_conns.erase(it);
    }

    int m_listenFd = -1;
    std::string m_path;
    std::unique_ptr<QSocketNotifier> m_listener;
    std::map<int, Conn> m_conns;
    Handler m_handler;
};

}  // namespace

std::unique_ptr<SingleInstance> makeSingleInstance() { return std::make_unique<LinuxSingleInstance>(); }

}  // namespace velmor
