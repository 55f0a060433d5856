#pragma once
// The bytes of a hosted run's own settings file (handed to Claude Code with "--settings"). A
// talking run may use only the run's door tools, web search when allowed and reading of a
// handed-in folder, and may not read its working folder. An acting run gets Claude Code's sandbox,
// failing when it is unavailable, with the run's edges, and read and edit rules that repeat every
// closed folder. Compact JSON, keys sorted, "/" unescaped. Pure functions.

#include <optional>
#include <string>
#include <vector>

#include "shared/agent/Edges.h"

namespace velmor::ClaudeCodeSettings {

std::string talking(const std::string& workFolder, const std::optional<std::string>& handInFolder,
                    bool webSearch);
// `readOnly` goes to the sandbox alone: writes there by a tool still reach the guard, which asks.
std::string acting(const Edges& edges, const std::vector<std::string>& helperFolders,
                   const std::vector<std::string>& readOnly = {});

// A path inside a permission rule: an absolute path gets one more "/" in front.
std::string rulePath(const std::string& path);

}  // namespace velmor::ClaudeCodeSettings
