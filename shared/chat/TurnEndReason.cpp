/*
 * Translates the reason a turn ended to its wire word and back, using one table for both
 * directions.
 */
#include "shared/chat/TurnEndReason.h"

#include <array>
#include <utility>

namespace velmor {

namespace {

constexpr std::array<std::pair<TurnEndReason, std::string_view>, 5> kTurnEndReasonNames{{
    {TurnEndReason::Done, "done"},
    {TurnEndReason::Stopped, "stopped"},
    {TurnEndReason::Brake, "brake"},
    {TurnEndReason::Failed, "failed"},
    {TurnEndReason::Refused, "refused"},
}};

}  // namespace

std::string_view turnEndReasonName(TurnEndReason reason) {
    for (const auto& [r, name] : kTurnEndReasonNames) {
        if (r == reason) return name;
    }
    // Reached only for a value without a row; the writer still yields a word the reader knows.
    return "failed";
}

std::optional<TurnEndReason> turnEndReasonFromName(std::string_view name) {
    for (const auto& [r, n] : kTurnEndReasonNames) {
        if (n == name) return r;
    }
    // Unlike the writer, the reader has no fallback: an unfamiliar word gives nothing, not Failed.
    return std::nullopt;
}

}  // namespace velmor
