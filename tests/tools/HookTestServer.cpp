/*
 * Listens on a Unix socket and plays the application's side of one exchange at a time. The
 * constructor binds and listens, so a client can connect before anything is served; serveOnce then
 * accepts on a thread, reads up to a newline, sends the reply pieces and can read on until the
 * client closes. Two futures carry the results from that thread to received() and afterLine().
 * Without serveOnce, a connection just stays in the queue, where hasPendingConnection() sees it.
 */
#include "tests/tools/HookTestServer.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

namespace velmor::test {

// Removes a leftover file first, as bind fails on a path that exists. On failure m_fd stays -1,
// which listening() reports.
HookTestServer::HookTestServer(std::string socketPath) : m_path(std::move(socketPath)) {
    ::unlink(m_path.c_str());
    m_fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // With >= one byte is left for the final zero, which the copy below includes.
    if (m_path.size() >= sizeof addr.sun_path) {
        ::close(m_fd);
        m_fd = -1;
        return;
    }
    std::memcpy(addr.sun_path, m_path.c_str(), m_path.size() + 1);
    if (::bind(m_fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(m_fd, 8) != 0) {
        ::close(m_fd);
        m_fd = -1;
    }
}

HookTestServer::~HookTestServer() {
    // Joined before the socket is closed, because the thread polls and accepts on m_fd. With no
    // client this can take the thread's full 10 s.
    if (m_thread.joinable()) m_thread.join();
    if (m_fd >= 0) ::close(m_fd);
    ::unlink(m_path.c_str());
}

void HookTestServer::serveOnce(std::vector<std::string> replyPieces, std::chrono::milliseconds gap,
                               bool readToEnd) {
    // Assigning to a thread that is still joinable would end the program.
    if (m_thread.joinable()) m_thread.join();
    std::promise<std::optional<std::string>> promise;
    std::promise<std::optional<std::string>> rest;
    m_result = promise.get_future();
    m_rest = rest.get_future();
    m_thread = std::thread([this, gap, readToEnd, pieces = std::move(replyPieces), p = std::move(promise),
                            r = std::move(rest)]() mutable {
        pollfd pfd{m_fd, POLLIN, 0};
        if (::poll(&pfd, 1, 10000) != 1) {
            // Every way out sets both promises; one dropped unset would make get() throw in the
            // test.
            p.set_value(std::nullopt);
            r.set_value(std::nullopt);
            return;
        }
        const int conn = ::accept4(m_fd, nullptr, nullptr, SOCK_CLOEXEC);
        if (conn < 0) {
            p.set_value(std::nullopt);
            r.set_value(std::nullopt);
            return;
        }
        std::string got;
        char buf[65536];
        for (;;) {
            const ssize_t n = ::recv(conn, buf, sizeof buf, 0);
            if (n <= 0) break;
            got.append(buf, static_cast<std::size_t>(n));
            if (got.find('\n') != std::string::npos) break;
        }
        // What came after the line in the same receive belongs to the rest.
        std::string more;
        if (readToEnd) {
            const auto newline = got.find('\n');
            if (newline != std::string::npos) {
                more = got.substr(newline + 1);
                got.resize(newline + 1);
            }
        }
        // Set before the reply goes out, so received() does not wait for the gaps.
        p.set_value(got);
        for (std::size_t i = 0; i < pieces.size(); ++i) {
            // Real time: the relay under test reads with deadlines of its own; the gap is what it bears.
            if (i > 0) std::this_thread::sleep_for(gap);
            ::send(conn, pieces[i].data(), pieces[i].size(), MSG_NOSIGNAL);
        }
        // Stays empty unless the client closes; 10 s of silence also leaves it so.
        std::optional<std::string> after;
        if (readToEnd) {
            pollfd cfd{conn, POLLIN, 0};
            while (::poll(&cfd, 1, 10000) == 1) {
                const ssize_t n = ::recv(conn, buf, sizeof buf, 0);
                if (n <= 0) {
                    after = more;
                    break;
                }
                more.append(buf, static_cast<std::size_t>(n));
            }
        }
        r.set_value(after);
        ::close(conn);
    });
}

std::optional<std::string> HookTestServer::received(std::chrono::milliseconds timeout) {
    // get() uses the future up, so a second call returns nothing.
    if (!m_result.valid() || m_result.wait_for(timeout) != std::future_status::ready) return std::nullopt;
    return m_result.get();
}

std::optional<std::string> HookTestServer::afterLine(std::chrono::milliseconds timeout) {
    if (!m_rest.valid() || m_rest.wait_for(timeout) != std::future_status::ready) return std::nullopt;
    return m_rest.get();
}

bool HookTestServer::hasPendingConnection() const {
    // A time-out of 0 only looks. poll ignores a descriptor of -1, so a server that failed to bind
    // reports false.
    pollfd pfd{m_fd, POLLIN, 0};
    return ::poll(&pfd, 1, 0) == 1;
}

}  // namespace velmor::test
