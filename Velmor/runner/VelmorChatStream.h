#pragma once
// The one reader of a runner run's output lines: the runner's own status lines ("velmor-runner:
// KEY value") and Claude Code's stream-json lines, each decoded once into a typed VelmorChatLine.
// Every line it cannot use is Ignored, so a caller feeds it each line unlooked. Also the short
// label and the plain step sentence of a tool call, with paths shown relative to the person's
// folder. Pure functions; any thread. Nothing is kept between lines: the caller owns their order.

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "Velmor/runner/VelmorToolKind.h"

namespace velmor {

// One tool call of the agent.
struct VelmorToolCall {
    std::string id;    // the stream's tool-use id, or a fresh upper-case UUID when it gave none
    std::string name;  // "Read", "Bash", "Skill" ...; "tool" when missing
    std::string label;
    std::string text;  // the step sentence
    VelmorToolKind kind = VelmorToolKind::Other;
    std::optional<std::string> skill;  // for "Skill" only
    bool operator==(const VelmorToolCall&) const = default;
};

// The outcome of one tool call.
struct VelmorToolResult {
    std::string id;  // the tool-use id it answers
    bool failed = false;
    bool operator==(const VelmorToolResult&) const = default;
};

struct VelmorChatLine {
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
    // A new block of answer text begins.
    struct TextBlock {
        bool operator==(const TextBlock&) const = default;
    };
    struct Ignored {
        bool operator==(const Ignored&) const = default;
    };

    using Value =
        std::variant<Runner, Started, Text, ToolStart, Tools, ToolResults, Result, TextBlock, Ignored>;
    Value value = Ignored{};

    bool operator==(const VelmorChatLine&) const = default;
    template <class T>
    const T* as() const {
        return std::get_if<T>(&value);
    }
};

namespace VelmorChatStream {

// `velmorRoot` is the person's folder (the one that holds "engine" and "data"); it only changes
// how paths inside labels and sentences are shown.
VelmorChatLine parse(std::string_view line, const std::optional<std::string>& velmorRoot = std::nullopt);
// A tool's short label ("Read notes/plan.md"); `input` is the call's input object (anything else
// counts as empty).
std::string label(std::string_view tool, const nlohmann::json& input,
                  const std::optional<std::string>& velmorRoot = std::nullopt);
// A tool's step sentence in plain words ("Search inside your files").
std::string stepText(std::string_view tool, const nlohmann::json& input,
                     const std::optional<std::string>& velmorRoot = std::nullopt);
// How a file path is shown: inside the data folder by its path there, elsewhere in the folder
// and for the agent's instruction files as "a file", outside by its last component.
std::string shown(std::string_view path, const std::optional<std::string>& velmorRoot = std::nullopt);

}  // namespace VelmorChatStream
}  // namespace velmor
