#pragma once
// What a sub-command started by the agent needs to reach the shim door for one session: the shim
// socket's path, the session's key and the session's id at the door (32 lowercase hex
// characters). A plain value; its key never prints.

#include <string>

#include "shared/agent/SessionSecret.h"

namespace velmor {

struct ShimHookup {
    std::string socket;
    SessionSecret secret;
    std::string session;
    bool operator==(const ShimHookup&) const = default;
};

}  // namespace velmor
