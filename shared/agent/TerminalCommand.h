#pragma once
// An argument list and its working folder that open an agent session in the user's terminal. The
// arguments travel as separate entries, never joined into a shell line. A plain value.

#include <string>
#include <vector>

namespace velmor {

struct TerminalCommand {
    std::vector<std::string> arguments;
    std::string folder;
    bool operator==(const TerminalCommand&) const = default;
};

}  // namespace velmor
