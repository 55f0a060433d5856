#pragma once
// One permission request waiting for the person, with the relay's open connection.

#include <sys/types.h>

#include <optional>
#include <string>

namespace velmor {

struct QueuedApproval {
    std::string id;  // a UUID made on arrival; the approval card refers to it
    int fd = -1;     // the relay's connection, open until the request ends
    std::string sessionId;
    std::string projectName;
    std::string tool;
    std::string command;   // the card's detail text
    std::string inputKey;  // the tool input with sorted keys, to match its later PostToolUse
    std::optional<std::string> hostApp;
    std::optional<std::string> always;
    pid_t peer = 0;  // the relay process that sent it

    bool operator==(const QueuedApproval&) const = default;
};

}  // namespace velmor
