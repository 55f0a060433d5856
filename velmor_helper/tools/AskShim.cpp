/*
 * Reads messages line by line from standard input and answers tool calls by asking the helper for
 * approval. Each call runs on its own detached thread, because an answer can take long and reading
 * must go on meanwhile. The threads share a write lock and a count of running calls, and every
 * path in ask() that lacks a valid answer ends in a refusal.
 */
#include "velmor_helper/tools/AskShim.h"

#include <unistd.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <thread>

#include "shared/guard/ApproveWire.h"
#include "shared/json/RecordCoding.h"
#include "shared/json/WireJson.h"
#include "velmor_helper/door/ShimClient.h"
#include "velmor_helper/guard/GuardRefusals.h"
#include "velmor_helper/guardhook/GuardShim.h"
#include "velmor_helper/tools/ClaudeCodeAsk.h"
#include "velmor_helper/tools/McpServer.h"

namespace velmor {

ApproveReply AskShim::ask(const GuardRequest& request, const std::optional<std::string>& plugin,
                          const std::optional<std::string>& sha) {
    const ApproveReply fallback{false, GuardRefusals::kUnreachable};
    if (!plugin || !sha) return fallback;
    auto local = GuardShim::loadLocal(*plugin, sha);
    if (!local || local->localOnly) return fallback;
    auto key = ShimClient::secret(local->keyFile);
    auto payload = RecordCoding::encode(ApproveWire{request});
    if (!key || !payload) return fallback;
    double wait = local->askWait ? *local->askWait + kWaitMargin : kDefaultWait;
    auto answer = ShimClient::ask(local->helperFolder, local->session, *key, "approve", payload, wait);
    // An answer whose ok is absent is refused just like one that says false.
    if (!answer || answer->ok != std::optional<bool>(true)) return fallback;
    return RecordCoding::decode<ApproveReply>(answer->payload).value_or(fallback);
}

int AskShim::run(const std::vector<std::string>& argv) {
    auto plugin = GuardShim::value(argv, "--plugin");
    auto sha = GuardShim::value(argv, "--local-sha");
    // Held by shared_ptr because the detached threads can still use it after run() has returned.
    struct Shared {
        std::mutex writeLock;
        std::atomic<int> calls{0};
    };
    auto shared = std::make_shared<Shared>();
    auto write = [shared](const std::optional<std::string>& bytes) {
        if (!bytes) return;
        // Calls finish in any order, and the lock keeps their answers from mixing.
        std::lock_guard guard(shared->writeLock);
        McpServer::write(*bytes);
    };
    ClaudeCodeAsk::Approve approve = [plugin, sha](const GuardRequest& request) {
        return ask(request, plugin, sha);
    };
    McpServer::lines(STDIN_FILENO, [&](std::string_view line) {
        auto message = McpServer::read(line);
        if (message && message->method == "tools/call") {
            // fetch_add returns the count before this call. With a limit of 4, the values 0 to 3
            // pass and 4 is refused, and the count is put back.
            if (shared->calls.fetch_add(1) >= kMaxCalls) {
                shared->calls.fetch_sub(1);
                ClaudeCodeAsk::Approve refuse = [](const GuardRequest&) {
                    return ApproveReply{false, kTooMany};
                };
                write(ClaudeCodeAsk::handle(line, refuse));
                return;
            }
            // The line is only a view, so the thread takes its own copy of the text.
            std::thread([shared, write, approve, text = std::string(line)] {
                write(ClaudeCodeAsk::handle(text, approve));
                shared->calls.fetch_sub(1);
            }).detach();
            return;
        }
        // Other messages, and lines that could not be read as one, are handled on the reading
        // thread in the order they came.
        write(ClaudeCodeAsk::handle(line, approve));
    });
    // Calls still waiting are abandoned with the process.
    return 0;
}

}  // namespace velmor
