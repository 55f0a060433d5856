#pragma once
// The due-time rules: when a job is next due after a moment, when one calendar entry next matches,
// how the runner's date-time texts read, and a due time in a few words. Pure functions over their
// arguments; the time zone (with its summer-time rules) is always given. Moments are seconds since
// 1970-01-01 00:00 UTC. Any thread.

#include <optional>
#include <string>
#include <string_view>

#include <unicode/timezone.h>

#include "Velmor/schedule/VelmorScheduledJob.h"

namespace velmor {

struct VelmorSchedule {
    static constexpr int kLookAheadDays = 400;

    // The job's first due time strictly after `after`: its one-shot `at` unless done, else
    // `after` plus a positive interval, else the earliest calendar-entry match.
    static std::optional<double> next(const VelmorScheduledJob& job, double after, const icu::TimeZone& zone);
    // The entry's first matching time strictly after `after`, at most 400 days ahead. A wall time
    // that summer time skips moves to the next valid time; a repeated one takes the first.
    static std::optional<double> next(const VelmorScheduledJob::CalendarEntry& entry, double after,
                                      const icu::TimeZone& zone);
    // "yyyy-MM-ddTHH:mm:ss" or "yyyy-MM-ddTHH:mm", then "Z" or "±HH:MM". No zone, no date.
    static std::optional<double> date(std::string_view text);
    // "today 09:00", "tomorrow 09:00", "Mon 09:00" within six days, else "Mon 5 Jan 09:00".
    static std::string words(double date, double now, const icu::TimeZone& zone);
};

}  // namespace velmor
