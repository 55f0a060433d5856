#pragma once
// A question for the person tied to one tool call, with the reason the agent gave, if any.
// A plain value.

#include <optional>
#include <string>

#include "shared/agent/ToolCall.h"

namespace velmor {

struct AgentQuestion {
    std::string id;
    ToolCall toolCall;
    std::optional<std::string> agentReason;
    bool operator==(const AgentQuestion&) const = default;
};

}  // namespace velmor
