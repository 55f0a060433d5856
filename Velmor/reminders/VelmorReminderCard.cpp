/*
 * Writes a moment as local date-time text behind a prefix and reads both back; make() and split()
 * are each other's reverse, to the whole second.
 */
#include "Velmor/reminders/VelmorReminderCard.h"

#include <cmath>
#include <cstdio>

#include "Velmor/schedule/VelmorSchedule.h"

namespace velmor {

// Rounds down rather than towards zero, so -0.5 belongs to second -1. When ICU gives no offset,
// zero is used and the text ends in Z.
std::string ReminderId::dateText(double date, const icu::TimeZone& zone) {
    const double whole = std::floor(date);
    UErrorCode status = U_ZERO_ERROR;
    int32_t raw = 0, dst = 0;
    zone.getOffset(whole * 1000.0, false, raw, dst, status);
    const auto offsetSeconds = static_cast<long long>(U_SUCCESS(status) ? (raw + dst) / 1000 : 0);
    long long local = static_cast<long long>(whole) + offsetSeconds;
    // Rounds down before 1970 too: local -1 gives day -1 and second 86399, which is 23:59:59 of
    // the day before.
    long long days = local >= 0 ? local / 86400 : (local - 86399) / 86400;
    const long long secs = local - days * 86400;
    // Civil date from days since 1970 (proleptic Gregorian).
    days += 719468;
    // Years here start in March, so the leap day comes last; January and February move to the next
    // year at the end. Day 0 gives month index 10 and so 1970-01-01.
    const long long era = (days >= 0 ? days : days - 146096) / 146097;
    const long long doe = days - era * 146097;
    const long long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const long long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const long long mp = (5 * doy + 2) / 153;
    const long long day = doy - (153 * mp + 2) / 5 + 1;
    const long long month = mp < 10 ? mp + 3 : mp - 9;
    const long long year = yoe + era * 400 + (month <= 2);
    // Room for six numbers of any size: a date far out of range still prints whole.
    char out[128];
    std::snprintf(out, sizeof out, "%04lld-%02lld-%02lldT%02lld:%02lld:%02lld", year, month, day, secs / 3600,
                  secs / 60 % 60, secs % 60);
    std::string text = out;
    if (offsetSeconds == 0) return text + "Z";
    // The sign is printed apart from the digits, so -5400 gives -01:30.
    const long long a = std::llabs(offsetSeconds);
    std::snprintf(out, sizeof out, "%c%02lld:%02lld", offsetSeconds < 0 ? '-' : '+', a / 3600, a / 60 % 60);
    return text + out;
}

std::string ReminderId::make(std::string_view prefix, double date, const icu::TimeZone& zone) {
    return std::string(prefix) + "@" + dateText(date, zone);
}

std::optional<ReminderId::Parts> ReminderId::split(std::string_view id) {
    const auto at = id.rfind('@');
    if (at == std::string_view::npos) return std::nullopt;
    auto date = VelmorSchedule::date(id.substr(at + 1));
    if (!date) return std::nullopt;
    return Parts{std::string(id.substr(0, at)), *date};
}

}  // namespace velmor
