#pragma once
// The permission request at the head of the hook server's queue, as the approval card shows it.

#include <optional>
#include <string>

#include "Velmor/board/ClaudeHost.h"

namespace velmor {

struct BoardApproval {
    std::string id;  // the queued request's UUID
    std::string sessionId;
    std::string tool;
    std::string detail;
    std::optional<std::string> always;
    std::string folder;
    std::optional<ClaudeHost> host;
    int waiting = 0;     // on the board: requests in the queue, the head included
    int inTerminal = 0;  // sessions beside the queue that ask in their terminals now
    bool operator==(const BoardApproval&) const = default;
};

}  // namespace velmor
