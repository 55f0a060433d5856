#pragma once
// A stand-in for the application's hook socket in tests: listens on a Unix socket path, takes
// one connection at a time, records the bytes the relay sent up to its newline and answers with
// the given reply pieces (sent one by one, so a reply can arrive over several receives).

#include <chrono>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace velmor::test {

class HookTestServer {
public:
    explicit HookTestServer(std::string socketPath);
    ~HookTestServer();
    HookTestServer(const HookTestServer&) = delete;
    HookTestServer& operator=(const HookTestServer&) = delete;

    bool listening() const { return m_fd >= 0; }
    const std::string& path() const { return m_path; }

    // Serves the next connection on a thread: reads one line, then sends `replyPieces` with `gap`
    // between them and closes; with `readToEnd`, first reads on until the relay closes.
    void serveOnce(std::vector<std::string> replyPieces = {},
                   std::chrono::milliseconds gap = std::chrono::milliseconds(30), bool readToEnd = false);
    // What the served connection sent (its newline included), or nothing when no connection came.
    std::optional<std::string> received(std::chrono::milliseconds timeout = std::chrono::seconds(5));
    // With `readToEnd`: what the relay sent after its line, once it closed.
    std::optional<std::string> afterLine(std::chrono::milliseconds timeout = std::chrono::seconds(10));
    // True when a connection is waiting that nobody accepted.
    bool hasPendingConnection() const;

private:
    std::string m_path;
    int m_fd = -1;
    std::thread m_thread;
    std::future<std::optional<std::string>> m_result;
    std::future<std::optional<std::string>> m_rest;
};

}  // namespace velmor::test
