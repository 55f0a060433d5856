#pragma once
// Cost and token figures. `turn` figures cover one turn; `sessionSoFar` figures add up everything
// the session has used so far. `isEstimate` marks a cost that is not the agent's own figure.
// A plain value.

#include <cstdint>
#include <optional>

namespace velmor {

struct Usage {
    enum class Scope { turn, sessionSoFar };

    Scope scope = Scope::turn;
    std::optional<double> costUSD;
    std::optional<std::int64_t> inputTokens;
    std::optional<std::int64_t> outputTokens;
    bool isEstimate = false;
    bool operator==(const Usage&) const = default;
};

}  // namespace velmor
