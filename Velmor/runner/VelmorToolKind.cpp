/*
 * Sorts a tool's name into a kind and gives each kind its word and colour, by plain comparisons
 * with no state. The words stand only in toolKindText(), and toolKindFromText() searches that same
 * switch, so writing and reading back can't drift apart.
 */
#include "Velmor/runner/VelmorToolKind.h"

namespace velmor {

// The whole name must match, case included: "Bash" gives Run, while "bash" or an empty name falls
// through to Other.
VelmorToolKind toolKindOf(std::string_view name) {
    if (name == "Read" || name == "LS" || name == "NotebookRead") return VelmorToolKind::Read;
    if (name == "Edit" || name == "MultiEdit" || name == "Write" || name == "NotebookEdit")
        return VelmorToolKind::Edit;
    if (name == "Bash" || name == "BashOutput" || name == "KillShell" || name == "KillBash" ||
        name == "Monitor")
        return VelmorToolKind::Run;
    if (name == "Glob" || name == "Grep" || name == "ToolSearch") return VelmorToolKind::Search;
    if (name == "WebSearch" || name == "WebFetch") return VelmorToolKind::Web;
    if (name == "Skill") return VelmorToolKind::Skill;
    return VelmorToolKind::Other;
}

const char* toolKindText(VelmorToolKind kind) {
    switch (kind) {
        case VelmorToolKind::Read:
            return "read";
        case VelmorToolKind::Run:
            return "run";
        case VelmorToolKind::Search:
            return "search";
        case VelmorToolKind::Edit:
            return "edit";
        case VelmorToolKind::Skill:
            return "skill";
        case VelmorToolKind::Web:
            return "web";
        case VelmorToolKind::Other:
            // Other leaves the switch for the shared return below, which also answers a value
            // outside the enum.
            break;
    }
    return "other";
}

std::optional<VelmorToolKind> toolKindFromText(std::string_view text) {
    // Only kinds listed in kAllToolKinds can be read back. "other" gives Other, but "Other" or an
    // unknown word gives nullopt.
    for (auto kind : kAllToolKinds)
        if (text == toolKindText(kind)) return kind;
    return std::nullopt;
}

const char* toolKindColour(VelmorToolKind kind) {
    switch (kind) {
        case VelmorToolKind::Read:
            return "#60A5FA";
        case VelmorToolKind::Run:
            return "#F5A524";
        case VelmorToolKind::Search:
            return "#A78BFA";
        case VelmorToolKind::Edit:
            return "#34D399";
        case VelmorToolKind::Skill:
            return "#F472B6";
        case VelmorToolKind::Web:
            return "#22D3EE";
        case VelmorToolKind::Other:
            break;
    }
    return "#A39D92";
}

}  // namespace velmor
