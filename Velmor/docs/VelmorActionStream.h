#pragma once
// Reads one action run's output: the last result object ({"text": …} without "type") and the
// last refusal line, then turns the run's end into one line for the user.

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "Velmor/runner/VelmorRunnerEnding.h"

namespace velmor {

struct VelmorActionStream {
    std::optional<std::string> result;
    std::optional<std::string> refusal;

    void add(std::string_view line);
    // (ok, the line to show).
    std::pair<bool, std::string> outcome(const VelmorRunnerEnding& ending) const;
    // The last non-blank line, trimmed, without "**".
    static std::string lastLine(std::string_view text);
};

}  // namespace velmor
