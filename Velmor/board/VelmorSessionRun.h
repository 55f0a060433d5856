#pragma once
// The last shell command of a session's own agent, with the tail of its output. Pure helpers read
// Claude Code's tool responses.

#include <nlohmann/json_fwd.hpp>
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

    // The text of a tool response: itself when text; stdout, stderr and output of an object.
    static std::string outputText(const nlohmann::json* response);
    // False when interrupted or the first integer exit code is not 0.
    static bool succeeded(const nlohmann::json* response);
    // The last 6 non-blank lines, each cut to 160 characters, tabs as two spaces.
    static std::vector<std::string> tail(std::string_view text);
};

}  // namespace velmor
