/*
 * Serves the door tools over standard input and output, passing each call to the running helper.
 * run picks its settings from the arguments and feeds every line to ClaudeCodeDoor::handle, which
 * comes back to ask for a tool call. ask returns the same fallback reply for each step that fails,
 * so the model gets a sentence and the loop goes on.
 */
#include "velmor_helper/tools/DoorShim.h"

#include <unistd.h>

#include <algorithm>

#include "shared/json/RecordCoding.h"
#include "velmor_helper/door/ShimClient.h"
#include "velmor_helper/guardhook/GuardShim.h"
#include "velmor_helper/tools/ClaudeCodeDoor.h"
#include "velmor_helper/tools/McpServer.h"

namespace velmor {

DoorReply DoorShim::ask(const DoorCall& call, const std::optional<std::string>& plugin,
                        const std::optional<std::string>& sha) {
    const DoorReply fallback{false, kUnreachable, DoorReply::kOwnData};
    // Without both arguments the server still runs and lists its tools; only the calls get the
    // fallback.
    if (!plugin || !sha) return fallback;
    auto local = GuardShim::loadLocal(*plugin, sha);
    if (!local || local->localOnly) return fallback;
    auto key = ShimClient::secret(local->keyFile);
    auto payload = RecordCoding::encode(call);
    if (!key || !payload) return fallback;
    auto answer = ShimClient::ask(local->helperFolder, local->session, *key, "door-call", payload, kWait);
    // ok must be present and true; an answer that leaves it out counts as a failure.
    if (!answer || answer->ok != std::optional<bool>(true)) return fallback;
    return RecordCoding::decode<DoorReply>(answer->payload).value_or(fallback);
}

int DoorShim::run(const std::vector<std::string>& argv) {
    auto plugin = GuardShim::value(argv, "--plugin");
    auto sha = GuardShim::value(argv, "--local-sha");
    bool hands = std::find(argv.begin(), argv.end(), "--hands") != argv.end();
    ClaudeCodeDoor::Call call = [&](const DoorCall& doorCall) { return ask(doorCall, plugin, sha); };
    McpServer::lines(STDIN_FILENO, [&](std::string_view line) {
        if (auto reply = ClaudeCodeDoor::handle(line, hands, call)) McpServer::write(*reply);
    });
    return 0;
}

}  // namespace velmor
