#pragma once
// One thing read from a Claude Code output line: an agent event to pass on, one whole text block
// of a main-agent assistant message (collected for the turn's final text), or the start of a new
// main-agent assistant message. A plain value.

#include <string>
#include <variant>

#include "shared/agent/AgentEvent.h"

namespace velmor {

struct ClaudeCodeParsedEvent {
    struct FullText {
        std::string text;
    };
    struct MessageStart {};

    std::variant<AgentEvent, FullText, MessageStart> value;

    template <typename Case>
    const Case* as() const {
        return std::get_if<Case>(&value);
    }
};

}  // namespace velmor
