/*
 * Puts the helper's side of the link inside the test process, over a real socket.
 * FakeLauncher::run keeps what it was given and, if told to dial, starts a TestHelperPeer whose
 * thread dials, pairs and then loops over incoming frames. The test thread and the peer's thread
 * share the channel and the request list under m_lock. A peer is ended by close(), which the
 * destructor calls, so destroying the launcher ends its peers.
 */
#pragma once
// A stand-in for velmor-helper built from the same transport: the fake runner starts it with the
// secret line and the socket path, and it dials, pairs and answers requests like the real
// helper's link host. Tests script its replies and pushes.

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "Velmor/link/HelperLauncher.h"
#include "shared/link/HelperHandshake.h"
#include "shared/link/SocketTransport.h"

namespace velmor::testing {

class TestHelperPeer {
public:
    // The reply to one request, or nothing to leave it unanswered; runs on the peer's thread.
    using Handler = std::function<std::optional<HelperFrame>(const HelperFrame& request)>;

    TestHelperPeer(std::string socketPath, LaunchSecret secret, std::int32_t pid, Handler handler)
        : m_socketPath(std::move(socketPath)),
          m_secret(std::move(secret)),
          m_pid(pid),
          m_handler(std::move(handler)) {}
    ~TestHelperPeer() { close(); }

    // Call once per peer: assigning over a std::thread that is still joinable ends the process.
    // The thread uses this, so the peer must outlive it, which the join in close() sees to.
    void run() {
        m_thread = std::thread([this] {
            auto dialled = SocketTransport(m_socketPath).dial(1);
            if (!dialled) return;
            {
                // Published before the handshake, so that close() can also end a handshake that is
                // waiting.
                std::lock_guard guard(m_lock);
                m_channel = *dialled;
            }
            auto paired = HelperHandshake::dial(**dialled, m_secret, m_pid, "/usr/lib/velmor/velmor-helper");
            m_pairResult = paired ? "paired" : paired.failure().description();
            if (!paired) return;
            m_paired = true;
            for (;;) {
                auto frame = (*dialled)->receive(30);
                if (!frame) {
                    // Thirty quiet seconds are not an end; the loop listens again and leaves on
                    // any other failure, such as a closed link.
                    if (frame.failure().kind() == HelperWire::Failure::Kind::TimedOut) continue;
                    m_endedWith = frame.failure().description();
                    return;
                }
                {
                    // Recorded before the handler runs, so a test can see a request whose reply is
                    // held back or left out.
                    std::lock_guard guard(m_lock);
                    m_requests.push_back(*frame);
                }
                if (frame->kind != "request" || !m_handler) continue;
                auto reply = m_handler(*frame);
                if (reply) (void)(*dialled)->send(*reply);
            }
        });
    }

    bool send(const HelperFrame& frame) {
        auto channel = this->channel();
        return channel && channel->send(frame).isOk();
    }
    void close() {
        // The shut-down makes the waiting receive fail; without it the join could wait for as long
        // as the link stays open.
        if (auto c = channel()) c->shutDown();
        if (m_thread.joinable()) m_thread.join();
    }
    std::shared_ptr<HelperChannel> channel() {
        std::lock_guard guard(m_lock);
        return m_channel;
    }
    std::vector<HelperFrame> requests() {
        std::lock_guard guard(m_lock);
        return m_requests;
    }
    bool paired() const { return m_paired; }
    std::string pairResult() const { return m_pairResult; }

private:
    std::string m_socketPath;
    LaunchSecret m_secret;
    std::int32_t m_pid;
    Handler m_handler;
    std::thread m_thread;
    std::mutex m_lock;
    std::shared_ptr<HelperChannel> m_channel;
    std::vector<HelperFrame> m_requests;
    std::atomic<bool> m_paired{false};
    std::string m_pairResult;
    std::string m_endedWith;
};

inline HelperFrame replyTo(const HelperFrame& request, bool ok, std::optional<std::string> payload = {},
                           std::optional<std::string> why = {}) {
    HelperFrame reply;
    reply.kind = "reply";
    // The link matches replies by this id, so it must be the request's own.
    reply.id = request.id;
    reply.ok = ok;
    reply.payload = std::move(payload);
    reply.why = std::move(why);
    return reply;
}

// The runner's "helper start" for tests: records each run and starts a TestHelperPeer unless
// told not to.
class FakeLauncher final : public HelperLauncher {
public:
    bool takesHelper = true;
    bool begins = true;
    bool dials = true;
    TestHelperPeer::Handler handler;
    std::int32_t nextPid = 5000;

    struct Run {
        std::vector<std::string> arguments;
        std::string input;
    };
    std::vector<Run> runs;
    std::vector<std::unique_ptr<TestHelperPeer>> peers;
    std::vector<std::function<void(Ending)>> endings;

    bool takes(const std::string& verb) override { return takesHelper && verb == "helper"; }
    bool run(const std::vector<std::string>& arguments, const std::string& input,
             std::function<void(Ending)> onDone) override {
        // Recorded before begins is read, so a run that fails to begin still counts in runs but
        // leaves no entry in endings.
        runs.push_back({arguments, input});
        if (!begins) return false;
        endings.push_back(onDone);
        if (dials) {
            auto secret = LaunchSecret::fromStdinLine(input);
            // The arguments are helper, start, the helper's path and the socket path, so index 3
            // is where to dial.
            peers.push_back(std::make_unique<TestHelperPeer>(arguments.at(3), *secret, nextPid++, handler));
            peers.back()->run();
        }
        return true;
    }
    TestHelperPeer* lastPeer() { return peers.empty() ? nullptr : peers.back().get(); }
};

}  // namespace velmor::testing
