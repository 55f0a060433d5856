#pragma once
// One tool call of the agent. `parentID` names the sub-agent call under which it runs (absent for
// the main agent); `agentName` is the tool's name exactly as the agent gives it; `summary` is a
// short label for the person. A plain value.

#include <optional>
#include <string>

#include "shared/agent/ToolKind.h"
#include "shared/agent/ToolTarget.h"

namespace velmor {

struct ToolCall {
    std::string id;
    std::optional<std::string> parentID;
    ToolKind kind = ToolKind::other();
    ToolTarget target;
    std::string agentName;
    std::string summary;
    bool operator==(const ToolCall&) const = default;
};

}  // namespace velmor
