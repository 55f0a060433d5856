#pragma once
// The one reader of day texts in the runner's files and the one counter of calendar days between
// two moments. Both use the Gregorian calendar in the machine's current time zone, read afresh at
// each call, so a change of zone shows at once. Any thread.

#include <chrono>
#include <optional>
#include <string>

namespace velmor {

class VelmorDay {
public:
    using Time = std::chrono::system_clock::time_point;

    // The first ten characters of `text` read as yyyy-MM-dd: the start of that day. None for no
    // text, a shorter one, or one that is not a real day.
    static std::optional<Time> read(const std::optional<std::string>& text);
    // Whole calendar days from the start of `from`'s day to the start of `to`'s day (negative
    // when `to` comes first). Counts days, not 24-hour periods, across summer-time changes.
    static int between(Time from, Time to);
    // The start of `t`'s day.
    static Time start(Time t);
    // `t`'s day as yyyy-MM-dd.
    static std::string key(Time t);
};

}  // namespace velmor
