#pragma once
// Reads the time a person said for a reminder: a relative time ("in 20 minutes", "in an hour"),
// a clock time ("at 5", "at 7:30 pm") or "tomorrow". English phrases only. Pure: the current
// time and the time zone come from the caller.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace velmor::ActWords {

struct When {
    std::optional<int> inMinutes;   // minutes from now (1 to 10080), for a relative time
    std::optional<std::string> at;  // local "yyyy-MM-dd'T'HH:mm", for a clock time or "tomorrow"
    std::string said;               // the phrase as the system repeats it

    bool operator==(const When&) const = default;
};

inline constexpr int kMaxReminderMinutes = 7 * 24 * 60;

// Nothing when the text holds no usable time, or mixes a relative time with a clock time or with
// "tomorrow". `timeZone` is an ICU zone id; empty means the system's zone.
std::optional<When> when(std::string_view text, std::chrono::system_clock::time_point now,
                         std::string_view timeZone = {});

}  // namespace velmor::ActWords
