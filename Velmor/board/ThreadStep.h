#pragma once
// One tool step of a Claude Code turn, as the board's activity record keeps it.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "Velmor/board/StepKind.h"

namespace velmor {

struct ThreadStep {
    std::int64_t id = 0;
    std::string tool;
    StepKind kind = StepKind::Other;
    std::string text;  // the board's label, parts joined by " · "
    std::int64_t added = 0;
    std::int64_t removed = 0;
    bool done = false;
    bool failed = false;
    std::optional<std::vector<std::string>> detail;  // at most 12 lines

    bool operator==(const ThreadStep&) const = default;
};

}  // namespace velmor
