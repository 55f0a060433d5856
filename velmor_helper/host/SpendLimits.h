#pragma once
// The spending caps and start rates the session host enforces, read afresh at every use. An
// absent field switches its check off. A plain value.

#include <optional>

namespace velmor {

struct SpendLimits {
    std::optional<double> dayUSD;
    std::optional<double> monthUSD;
    std::optional<double> sessionUSD;
    std::optional<int> startsPerHour;
    std::optional<int> startsPerDay;
    bool operator==(const SpendLimits&) const = default;
};

}  // namespace velmor
