#pragma once
// One line of the Today home's history of the day.

#include <optional>
#include <string>

#include "Velmor/ui/VelmorAliveState.h"

namespace velmor {

struct VelmorHomeEvent {
    enum class Tag { ClaudeCode, Reminder, Scheduled, Velmor, Calendar };

    double time = 0;  // seconds since 1970
    std::string text;
    Tag tag = Tag::Velmor;
    std::optional<VelmorAliveState> state;
    // The session whose turn it is; empty for every other event. Its row stays its row while
    // the turn's time and words change.
    std::string session = {};
    bool operator==(const VelmorHomeEvent&) const = default;

    // "Claude Code", "Reminder", "Scheduled", "Velmor", "Calendar": the row's chip.
    static std::string raw(Tag tag);
    static std::optional<Tag> tagFrom(const std::string& raw);
    // Time (shortest decimal, always with a fraction), tag and text: tells rows apart.
    std::string identity() const;
};

// A timed meeting of the person's calendar, as the calendar reader last read today.
struct VelmorHomeMeeting {
    double start = 0;  // seconds since 1970
    std::string title;
    bool operator==(const VelmorHomeMeeting&) const = default;
};

}  // namespace velmor
