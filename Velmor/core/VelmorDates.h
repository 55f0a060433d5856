#pragma once
// One calendar and one way of making date formatters for the dated screens: Gregorian, the
// "en_GB" locale, the current time zone and the user's own first weekday. Nothing is cached, so
// a change of the user's settings shows in the next call. Any thread.

#include <memory>
#include <string>
#include <string_view>

#include <unicode/calendar.h>
#include <unicode/smpdtfmt.h>

namespace velmor {

class VelmorDates {
public:
    static std::unique_ptr<icu::Calendar> calendar();
    // The same calendar in `zone` (the schedule's and the reminders' due times are worked out in
    // the zone they are given).
    static std::unique_ptr<icu::Calendar> calendar(const icu::TimeZone& zone);
    // A new formatter of `pattern` with that calendar, in `zone`.
    static std::unique_ptr<icu::SimpleDateFormat> formatter(std::string_view pattern,
                                                            const icu::TimeZone& zone);
    // The user's first weekday (1 = Sunday … 7 = Saturday), from the user's locale.
    static int userFirstWeekday();
    // A time (seconds since 1970) in `pattern` and `zone`; empty when the pattern is refused.
    static std::string format(double secondsSince1970, std::string_view pattern, const icu::TimeZone& zone);
};

}  // namespace velmor
