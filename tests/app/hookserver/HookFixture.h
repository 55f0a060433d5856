#pragma once
// A hook server on a private socket with short waits, a board beside it, and a small relay stand-in
// that speaks the relay's line format.

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>

#include <QTemporaryDir>

#include "Velmor/core/AppLog.h"
#include "Velmor/hookserver/VelmorHook.h"
#include "tests/app/board/BoardFixture.h"

namespace velmor::test {

struct Received {
    std::string data;
    bool closed = false;
};

inline int dial(const std::string& path) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

inline void sendRaw(int fd, const std::string& bytes) {
    std::size_t off = 0;
    while (off < bytes.size()) {
        ssize_t n = ::send(fd, bytes.data() + off, bytes.size() - off, MSG_NOSIGNAL);
        if (n <= 0) return;
        off += std::size_t(n);
    }
}

inline void sendLine(int fd, const nlohmann::json& message) {
    sendRaw(fd, message.dump() + "\n");
}

// Reads what is there without blocking; `closed` once the server closed its end.
inline void pump(int fd, Received& r) {
    char buf[4096];
    while (true) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 0) <= 0) return;
        ssize_t n = ::recv(fd, buf, sizeof buf, MSG_DONTWAIT);
        if (n == 0) {
            r.closed = true;
            return;
        }
        if (n < 0) {
            if (errno == EAGAIN) return;
            r.closed = true;
            return;
        }
        r.data.append(buf, std::size_t(n));
    }
}

// Spins the event loop until the server has closed the connection, then closes ours.
inline Received awaitClose(int fd, int ms = 3000) {
    Received r;
    // A wait that runs out shows in `closed`, which the callers check.
    (void)QTest::qWaitFor(
        [&] {
            pump(fd, r);
            return r.closed;
        },
        ms);
    ::close(fd);
    return r;
}

class HookFixture : public BoardFixture {
protected:
    void SetUp() override {
        BoardFixture::SetUp();
        now = std::chrono::system_clock::now();
        options.socketPath = root + "/velmor.sock";
        options.readDeadline = std::chrono::milliseconds(1000);
        options.gap = std::chrono::milliseconds(150);
        // Every relay of these tests is a thread of this one process.
        options.maxReadersPerPeer = 1 << 20;
        options.maxQueuedPerPeer = 1 << 20;
    }
    void TearDown() override {
        hook.reset();
        BoardFixture::TearDown();
    }
    void startHook() {
        hook = std::make_unique<VelmorHook>(*board, options);
        hook->start();
        VELMOR_WAIT_TRUE(hook->listening(), 3000);
    }
    // Keeps the board's clock moving with real time, as the hook's timers do.
    void tick() { now = std::chrono::system_clock::now(); }

    nlohmann::json msg(const std::string& event, nlohmann::json extra = nlohmann::json::object(),
                       const std::string& session = "s1") {
        nlohmann::json p = {{"hook_event_name", event},
                            {"session_id", session},
                            {"cwd", "/w/proj"},
                            {"term_program", ""},
                            {"bundle_id", ""}};
        for (auto& [k, v] : extra.items()) p[k] = v;
        return p;
    }
    // One relay run that waits for nothing.
    void fire(const nlohmann::json& m) {
        int fd = dial(options.socketPath);
        ASSERT_GE(fd, 0);
        sendLine(fd, m);
        ::close(fd);
    }
    int request(const nlohmann::json& m) {
        int fd = dial(options.socketPath);
        EXPECT_GE(fd, 0);
        sendLine(fd, m);
        return fd;
    }
    nlohmann::json permission(const std::string& tool, nlohmann::json input,
                              const std::string& session = "s1",
                              nlohmann::json extra = nlohmann::json::object()) {
        extra["tool_name"] = tool;
        extra["tool_input"] = std::move(input);
        return msg("PermissionRequest", extra, session);
    }
    // The application log in a folder of the test's own while it lives; the one before comes back.
    struct OwnLog {
        OwnLog() : before(installedAppLog()) {
            installAppLog(std::make_shared<AppLogWriter>(folder.path().toStdString()));
        }
        ~OwnLog() { installAppLog(before); }
        std::string text() const {
            std::ifstream in(folder.filePath("qd.log").toStdString());
            std::stringstream all;
            all << in.rdbuf();
            return all.str();
        }
        QTemporaryDir folder;
        std::shared_ptr<AppLogWriter> before;
    };

    bool waitRecorded(std::uint64_t n) {
        return QTest::qWaitFor([&] { return hook->stats().recorded.load() >= n; });
    }

    VelmorHook::Options options;
    std::unique_ptr<VelmorHook> hook;
};

}  // namespace velmor::test
