/*
 * Builds the argument list for opening a session in a terminal, and gives nothing at the first
 * check that fails.
 */
#include "velmor_helper/claude/ClaudeCodeTerminal.h"

#include "velmor_helper/claude/ClaudeCodeCommand.h"

namespace velmor::ClaudeCodeTerminal {

std::optional<std::vector<std::string>> runnerArguments(const TerminalCommand& command) {
    if (!command.folder.starts_with("/")) return std::nullopt;
    // Without the cast, bytes of UTF-8 names would be negative where char is signed and count as
    // control characters.
    for (char c : command.folder)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return std::nullopt;
    std::vector<std::string> out{"terminal", "--folder", command.folder};
    if (command.arguments.size() == 3) {
        if (!ClaudeCodeCommand::isSessionID(command.arguments[2])) return std::nullopt;
        out.insert(out.end(), {"--resume", command.arguments[2]});
    }
    return out;
}

}  // namespace velmor::ClaudeCodeTerminal
