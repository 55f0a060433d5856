#pragma once
// One permission request waiting for the person: the card's record as the board shows it, with
// what only the hook server needs (the relay's open connection, the input key, the sender).

#include <sys/types.h>

#include <string>

#include "Velmor/board/BoardApproval.h"

namespace velmor {

struct QueuedApproval : BoardApproval {
    int fd = -1;           // the relay's connection, open until the request ends
    std::string inputKey;  // the tool input with sorted keys, to match its later PostToolUse
    pid_t peer = 0;        // the relay process that sent it

    bool operator==(const QueuedApproval&) const = default;
};

}  // namespace velmor
