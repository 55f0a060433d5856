#pragma once
// Why a turn ended, on its "ended" event. On the wire: "done", "stopped", "brake" (the day's
// spending limit), "failed", "refused" (the turn never started).

#include <optional>
#include <string_view>

namespace velmor {

enum class TurnEndReason { Done, Stopped, Brake, Failed, Refused };

std::string_view turnEndReasonName(TurnEndReason reason);
std::optional<TurnEndReason> turnEndReasonFromName(std::string_view name);

}  // namespace velmor
