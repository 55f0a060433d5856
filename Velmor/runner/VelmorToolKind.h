#pragma once
// The seven kinds of a Claude Code tool, with their stored texts and colours: what a step records,
// what the trail colours and what a runner run's tool call is sorted into. Pure; any thread.

#include <optional>
#include <string_view>

namespace velmor {

enum class VelmorToolKind { Read, Run, Search, Edit, Skill, Web, Other };

inline constexpr VelmorToolKind kAllToolKinds[] = {
    VelmorToolKind::Read,  VelmorToolKind::Run, VelmorToolKind::Search, VelmorToolKind::Edit,
    VelmorToolKind::Skill, VelmorToolKind::Web, VelmorToolKind::Other};

// The kind of a Claude Code tool by its exact name; every unknown name is Other.
VelmorToolKind toolKindOf(std::string_view toolName);
// "read", "run", ... as stored; a kind from its text on an exact match only.
const char* toolKindText(VelmorToolKind kind);
std::optional<VelmorToolKind> toolKindFromText(std::string_view text);
// The kind's colour as "#RRGGBB".
const char* toolKindColour(VelmorToolKind kind);

}  // namespace velmor
