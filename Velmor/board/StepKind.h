#pragma once
// The kind of one tool step of a turn, from the tool's exact name.

#include <optional>
#include <string>
#include <string_view>

namespace velmor {

enum class StepKind { Read, Edit, Run, Search, Web, Other };

StepKind stepKindOf(std::string_view tool);
// "read", "edit", ... as the record's JSON writes them; nothing for any other text.
std::string stepKindName(StepKind kind);
std::optional<StepKind> stepKindFromName(std::string_view name);

}  // namespace velmor
