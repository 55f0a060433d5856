#pragma once
// What a tool call reaches: the files it names (absolute paths), the shell command it runs, the
// hosts it contacts, and whether it asks to run outside the sandbox. A plain value.

#include <optional>
#include <string>
#include <vector>

namespace velmor {

struct ToolTarget {
    std::vector<std::string> paths;
    std::optional<std::string> command{};
    std::vector<std::string> hosts{};
    bool leavesSandbox = false;
    bool operator==(const ToolTarget&) const = default;
};

}  // namespace velmor
