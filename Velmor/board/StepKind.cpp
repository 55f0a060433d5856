/*
 * Maps tool names to step kinds, and kinds to the words stored in JSON and back.
 */
#include "Velmor/board/StepKind.h"

namespace velmor {

// The match is exact and case-sensitive: "Read" gives Read, while "read" or an unknown tool gives
// Other.
StepKind stepKindOf(std::string_view t) {
    if (t == "Read" || t == "LS" || t == "NotebookRead") return StepKind::Read;
    if (t == "Edit" || t == "MultiEdit" || t == "Write" || t == "NotebookEdit" || t == "apply_patch")
        return StepKind::Edit;
    if (t == "Bash" || t == "BashOutput" || t == "KillShell" || t == "KillBash") return StepKind::Run;
    if (t == "Glob" || t == "Grep" || t == "ToolSearch") return StepKind::Search;
    if (t == "WebSearch" || t == "WebFetch") return StepKind::Web;
    return StepKind::Other;
}

std::string stepKindName(StepKind k) {
    switch (k) {
        case StepKind::Read:
            return "read";
        case StepKind::Edit:
            return "edit";
        case StepKind::Run:
            return "run";
        case StepKind::Search:
            return "search";
        case StepKind::Web:
            return "web";
        case StepKind::Other:
            return "other";
    }
    return "other";
}

std::optional<StepKind> stepKindFromName(std::string_view n) {
    // Looks the word up through stepKindName, so the two directions can't disagree; a new kind
    // must be added to this list too, or its word would read back as nothing.
    for (StepKind k :
         {StepKind::Read, StepKind::Edit, StepKind::Run, StepKind::Search, StepKind::Web, StepKind::Other}) {
        if (stepKindName(k) == n) return k;
    }
    return std::nullopt;
}

}  // namespace velmor
