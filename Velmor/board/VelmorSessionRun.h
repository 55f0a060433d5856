#pragma once
// The last shell command of a session's own agent, with the tail of its output.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmor {

struct VelmorSessionRun {
    std::string command;
    std::vector<std::string> output;
    std::optional<bool> ok;
    std::optional<std::string> toolUseId;
    std::optional<std::string> about;

    bool operator==(const VelmorSessionRun&) const = default;

    // The last 6 non-blank lines, each cut to 160 characters, tabs as two spaces.
    static std::vector<std::string> tail(std::string_view text);
};

}  // namespace velmor
