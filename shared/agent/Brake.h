#pragma once
// The limits of one run: the most it may spend (US dollars, handed to the agent as its budget;
// absent means no limit) and how long one turn may run before the session ends it with the
// reason `brake`. A plain value; an absent cost and a cost of 0.0 differ.

#include <chrono>
#include <optional>

namespace velmor {

struct Brake {
    std::optional<double> maxCostUSD;
    std::chrono::milliseconds timeLimit{0};
    bool operator==(const Brake&) const = default;
};

}  // namespace velmor
