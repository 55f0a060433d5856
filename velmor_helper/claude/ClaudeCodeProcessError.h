#pragma once
// Why a Claude Code process did not start: making one of its four pipes failed, or the spawn did,
// with the system error number. Reads as "spawn(2)" or "pipe(24)". A plain value.

#include <string>

namespace velmor {

struct ClaudeCodeProcessError {
    enum class Case { spawn, pipe };

    Case kind = Case::spawn;
    int error = 0;

    std::string text() const {
        return std::string(kind == Case::spawn ? "spawn" : "pipe") + "(" + std::to_string(error) + ")";
    }
    bool operator==(const ClaudeCodeProcessError&) const = default;
};

}  // namespace velmor
