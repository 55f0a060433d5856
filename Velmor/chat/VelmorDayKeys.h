#pragma once
// The chat's day keys ("yyyy-MM-dd" in the local time zone, POSIX locale), the titles above the
// days, the day a record entry id carries, and the reading of line times. Pure; any thread.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace velmor::VelmorDayKeys {

using TimePoint = std::chrono::system_clock::time_point;

std::string dayKey(TimePoint t);
// Local midnight of the key's day, or nothing when it does not parse.
std::optional<TimePoint> date(std::string_view key);
// The key of the day before, or nothing.
std::optional<std::string> dayBefore(std::string_view key);
// "Today", "Yesterday", the key itself when it does not parse, else e.g. "Tuesday 3 March".
std::string dayTitle(std::string_view key, TimePoint today);
// The day an id "m-YYYYMMDD-…" names, or nothing.
std::optional<std::string> dayOf(std::string_view entryID);
// An internet date-time ("2026-03-01T09:30:00Z", "…+02:00", optional fractional seconds).
std::optional<TimePoint> internetTime(std::string_view text);

}  // namespace velmor::VelmorDayKeys
