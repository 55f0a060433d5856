#pragma once
// Reads a runner run's output one line at a time: the runner's own "velmor-runner: KEY value"
// lines and Claude Code's stream-json lines. Every line it cannot use is Ignored, so a caller
// feeds it every line without looking first. Also the label and plain sentence of a tool call,
// with paths shown relative to the user's folder. Pure functions, any thread.

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "Velmor/chat/VelmorChatStep.h"

namespace velmor {

struct VelmorToolCall {
    std::string id, name, label, text;
    VelmorToolKind kind = VelmorToolKind::Other;
    std::optional<std::string> skill;
    bool operator==(const VelmorToolCall&) const = default;
};

struct VelmorToolResult {
    std::string id;
    bool failed = false;
    bool operator==(const VelmorToolResult&) const = default;
};

namespace VelmorChatLine {
struct Runner {
    std::string key, value;
    bool operator==(const Runner&) const = default;
};
struct Started {
    std::string session, apiKeySource, model;
    bool operator==(const Started&) const = default;
};
struct Text {
    std::string text;
    bool operator==(const Text&) const = default;
};
struct ToolStart {
    std::string id, name;
    bool operator==(const ToolStart&) const = default;
};
struct Tools {
    std::vector<VelmorToolCall> calls;  // never empty
    bool operator==(const Tools&) const = default;
};
struct ToolResults {
    std::vector<VelmorToolResult> results;  // never empty
    bool operator==(const ToolResults&) const = default;
};
struct Result {
    std::optional<std::string> session;
    std::string text;
    std::optional<std::int64_t> durationMs;
    bool isError = false;
    bool operator==(const Result&) const = default;
};
struct TextBlock {
    bool operator==(const TextBlock&) const = default;
};
struct Ignored {
    bool operator==(const Ignored&) const = default;
};
using Any = std::variant<Runner, Started, Text, ToolStart, Tools, ToolResults, Result, TextBlock, Ignored>;
}  // namespace VelmorChatLine

namespace VelmorChatStream {

// `velmorRoot` is the user's folder (the one holding "engine" and "data"); it only changes how
// paths in tool labels and sentences are shown.
VelmorChatLine::Any parse(std::string_view line, const std::optional<std::string>& velmorRoot);

// The short label of a tool call: "Read notes/today.md", "Run a command".
std::string label(const std::string& tool, const nlohmann::json& input,
                  const std::optional<std::string>& velmorRoot);
// The plain sentence of a tool call: "Read notes/today.md", "Search the web: weather".
std::string stepText(const std::string& tool, const nlohmann::json& input,
                     const std::optional<std::string>& velmorRoot);
// How a file path is shown: inside the data folder by its path there, elsewhere in the folder and
// for the AI's own instruction files "a file", outside by its last component.
std::string shown(const std::string& path, const std::optional<std::string>& velmorRoot);

}  // namespace VelmorChatStream
}  // namespace velmor
