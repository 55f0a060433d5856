#include "shared/work/WorkState.h"

#include <array>
#include <utility>

namespace velmor {

namespace {

constexpr std::array<std::pair<WorkState, std::string_view>, 7> kWorkStateNames{{
    {WorkState::Waiting, "waiting"},
    {WorkState::Starting, "starting"},
    {WorkState::Working, "working"},
    {WorkState::Reported, "reported"},
    {WorkState::Paused, "paused"},
    {WorkState::Unknown, "unknown"},
    {WorkState::HandedOff, "handedOff"},
}};

}  // namespace

std::string_view workStateName(WorkState state) {
    for (const auto& [s, name] : kWorkStateNames) {
        if (s == state) return name;
    }
    return "unknown";
}

std::optional<WorkState> workStateFromName(std::string_view name) {
    for (const auto& [s, n] : kWorkStateNames) {
        if (n == name) return s;
    }
    return std::nullopt;
}

}  // namespace velmor
