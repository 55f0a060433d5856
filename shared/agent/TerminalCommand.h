#pragma once
// An argument list and its working folder that open an agent session in the user's terminal. The
// arguments travel as separate entries, never joined into a shell line. A plain value.

#include <string>
#include <vector>

namespace velmor {

struct TerminalCommand {
    // When no terminal opened: the chat's hand-off and a piece of work taken over say the same.
    static constexpr const char* kNoTerminal = "Velmor could not open a terminal.";

    std::vector<std::string> arguments;
    std::string folder;
    bool operator==(const TerminalCommand&) const = default;
};

}  // namespace velmor
