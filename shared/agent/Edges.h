#pragma once
// The access edges of an AI session: the folders it may write, the places it may neither read nor
// write, the hosts it may reach, and whether its shell commands may ask to leave the sandbox.
// Paths are absolute and in standard form (no "." or ".." components, no trailing "/"). A plain
// value.

#include <string>
#include <vector>

namespace velmor {

struct Edges {
    std::vector<std::string> writeRoots;
    std::vector<std::string> denyRead;
    std::vector<std::string> denyWrite;
    std::vector<std::string> networkAllow;
    bool commandsMayAskToLeaveSandbox = false;
    bool operator==(const Edges&) const = default;
};

}  // namespace velmor
