#pragma once
// One line of the Today home's history of the day.

#include <optional>
#include <string>

#include "Velmor/ui/VelmorAliveState.h"

namespace velmor {

struct VelmorHomeEvent {
    enum class Tag { ClaudeCode, Reminder, Scheduled, Velmor };

    double time = 0;  // seconds since 1970
    std::string text;
    Tag tag = Tag::Velmor;
    std::optional<VelmorAliveState> state;
    bool operator==(const VelmorHomeEvent&) const = default;

    // "Claude Code", "Reminder", "Scheduled", "Velmor": the row's chip.
    static std::string raw(Tag tag);
    static std::optional<Tag> tagFrom(const std::string& raw);
    // Time (shortest decimal, always with a fraction), tag and text: tells rows apart.
    std::string identity() const;
};

}  // namespace velmor
