#pragma once
// The finished-session notice on show; `at` is when it was raised and identifies it.

#include <optional>
#include <string>

#include "Velmor/board/BoardTime.h"
#include "Velmor/board/ClaudeHost.h"

namespace velmor {

struct BoardFinished {
    std::string sessionId;
    std::string name;
    std::optional<ClaudeHost> host;
    std::optional<std::string> line;
    bool failed = false;
    BoardTime at{};
    bool operator==(const BoardFinished&) const = default;
};

}  // namespace velmor
