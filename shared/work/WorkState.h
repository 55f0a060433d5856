#pragma once
// Where one piece of background work stands, as the work journal keeps it and as a work row shows
// it to the application. On the wire: "waiting", "starting", "working", "reported", "paused",
// "unknown" (the helper lost sight of it and the person should look), "handedOff" (the person
// took it over in a terminal).

#include <optional>
#include <string_view>

namespace velmor {

enum class WorkState { Waiting, Starting, Working, Reported, Paused, Unknown, HandedOff };

std::string_view workStateName(WorkState state);
std::optional<WorkState> workStateFromName(std::string_view name);

}  // namespace velmor
