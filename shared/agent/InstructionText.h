#pragma once
// Instructions that a run adds to the agent's own system prompt. A plain value.

#include <string>

namespace velmor {

struct InstructionText {
    std::string text;
    bool operator==(const InstructionText&) const = default;
};

}  // namespace velmor
