#pragma once
// The runner arguments that hand a Claude Code session over to the user's terminal. The session id
// and folder travel as separate arguments, never in a shell line, and are checked first: the id
// must be a canonical UUID and the folder absolute, without control characters.

#include <optional>
#include <string>
#include <vector>

#include "shared/agent/TerminalCommand.h"

namespace velmor::ClaudeCodeTerminal {

// "terminal", "--folder", FOLDER and, for a command of exactly three words, "--resume" and the
// third; nothing when the folder or the id fails the checks.
std::optional<std::vector<std::string>> runnerArguments(const TerminalCommand& command);

}  // namespace velmor::ClaudeCodeTerminal
