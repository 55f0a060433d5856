#pragma once
// What the board makes of a hook event's members and of a tool's input, and its small text
// helpers. A tool input value of an unexpected JSON type counts as absent. Pure; the board and the
// hook server call them on the main thread.

#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "Velmor/board/ClaudeHost.h"
#include "shared/hook/HookEvent.h"

namespace velmor {

class BoardPayload {
public:
    // The text member of a tool input, or nothing when absent or not text.
    static std::optional<std::string> text(const nlohmann::json& input, const char* key);

    static std::optional<ClaudeHost> host(const HookEvent& event);
    static std::optional<std::string> configDir(const std::optional<std::string>& transcript);
    static bool personPrompt(std::string_view prompt);
    static std::string oneLine(std::string_view text, std::size_t limit);
    static std::optional<std::string> firstLine(std::string_view text);
    // The line a prompt is known by: the first line of what the person typed around any pasted
    // blocks (<pasted_content …>…</pasted_content …>), else the first line of the first pasted
    // block with any, else "Pasted text" for a prompt of empty pasted blocks.
    static std::optional<std::string> promptLine(std::string_view prompt);
    // The prompt as the person gave it: typed and pasted text in their order, without the tags
    // that wrap the pasted blocks.
    static std::string personWords(std::string_view prompt);
    static std::string step(const std::string& tool, const nlohmann::json& input);
    // (added, removed)
    static std::pair<int, int> lineCounts(const std::string& tool, const nlohmann::json& input);
    static std::optional<std::string> stopFailureLine(const HookEvent& event);
};

}  // namespace velmor
