#pragma once
// The open AskUserQuestion of a terminal session, as the question card shows it.

#include <optional>
#include <string>

#include "Velmor/board/AskQuestion.h"
#include "Velmor/board/ClaudeHost.h"

namespace velmor {

struct BoardQuestion {
    std::string sessionId;
    std::string folder;
    std::optional<ClaudeHost> host;
    AskQuestion ask;
    bool operator==(const BoardQuestion&) const = default;
};

}  // namespace velmor
