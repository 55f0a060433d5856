/*
 * Works out when a scheduled job is next due and puts such a moment into words. Moments are
 * doubles in seconds since 1970, and the time zone comes from the caller. A job's next moment
 * comes from its fixed date, its interval or the earliest of its calendar entries, each entry
 * being searched day by day through an ICU calendar. Nothing is kept between calls, so asking
 * again with the last due moment steps to the one after it. An empty optional means no moment was
 * found.
 */
#include "Velmor/schedule/VelmorSchedule.h"

#include <cmath>
#include <memory>

#include <unicode/gregocal.h>
#include <unicode/smpdtfmt.h>

#include "Velmor/core/VelmorDates.h"
#include "shared/text/UnicodeText.h"

namespace velmor {

namespace {

// ICU counts time in milliseconds, so moments are multiplied on the way in and divided on the way
// out.
constexpr double kMs = 1000.0;

std::unique_ptr<icu::Calendar> calendarIn(const icu::TimeZone& zone) {
    // The dated screens' one calendar, with the person's own first weekday.
    auto calendar = VelmorDates::calendar(zone);
    if (!calendar) return nullptr;
    // A wall time lost when clocks go forward moves to the first valid moment after the gap: with
    // 02:00 to 03:00 skipped, 02:30 becomes 03:00, so that day's run isn't lost.
    calendar->setSkippedWallTimeOption(UCAL_WALLTIME_NEXT_VALID);
    // When clocks go back, a repeated wall time means its first pass, so a daily 01:30 comes up
    // once that night.
    calendar->setRepeatedWallTimeOption(UCAL_WALLTIME_FIRST);
    return calendar;
}

// Keeps a missing key apart from a stored 0: missing matches every value, while 0 is a real hour,
// minute or weekday.
std::optional<std::int64_t> key(const VelmorScheduledJob::CalendarEntry& entry, const char* name) {
    auto it = entry.find(name);
    if (it == entry.end()) return std::nullopt;
    return it->second;
}

// Days since 1970-01-01 of a proleptic Gregorian date.
std::int64_t daysFromCivil(std::int64_t y, unsigned m, unsigned d) {
    // Years are counted from March, which puts the leap day last. 1970-01-01 becomes year 1969,
    // era 4, yoe 369, doy 306 and doe 135080; 4 * 146097 + 135080 - 719468 gives 0.
    y -= m <= 2;
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

bool digits(std::string_view text, std::size_t at, std::size_t count, int& out) {
    if (at + count > text.size()) return false;
    out = 0;
    for (std::size_t i = at; i < at + count; ++i) {
        if (text[i] < '0' || text[i] > '9') return false;
        out = out * 10 + (text[i] - '0');
    }
    return true;
}

}  // namespace

// Accepts YYYY-MM-DDTHH:MM, optional :SS, then a required Z or offset such as +02:00. Fractions of
// a second, trailing text and a missing zone all give nullopt.
std::optional<double> VelmorSchedule::date(std::string_view text) {
    int year, month, day, hour, minute, second = 0;
    if (!digits(text, 0, 4, year) || text.size() < 16 || text[4] != '-' || !digits(text, 5, 2, month) ||
        text[7] != '-' || !digits(text, 8, 2, day) || text[10] != 'T' || !digits(text, 11, 2, hour) ||
        text[13] != ':' || !digits(text, 14, 2, minute))
        return std::nullopt;
    std::size_t at = 16;
    if (at < text.size() && text[at] == ':') {
        if (!digits(text, 17, 2, second)) return std::nullopt;
        at = 19;
    }
    int offset = 0;
    if (at < text.size() && text[at] == 'Z') {
        at += 1;
    } else if (at < text.size() && (text[at] == '+' || text[at] == '-')) {
        int oh, om;
        if (!digits(text, at + 1, 2, oh) || at + 3 >= text.size() || text[at + 3] != ':' ||
            !digits(text, at + 4, 2, om) || oh > 23 || om > 59)
            return std::nullopt;
        // The offset is local time minus UTC, hence subtracted at the end: 09:00+02:00 gives 7200
        // and lands on 07:00 UTC.
        offset = (oh * 60 + om) * 60 * (text[at] == '-' ? -1 : 1);
        at += 6;
    } else {
        return std::nullopt;
    }
    if (at != text.size()) return std::nullopt;
    static const int kDays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    // The month is checked before it indexes kDays; February's 29 there is narrowed by the leap
    // test.
    if (month < 1 || month > 12 || day < 1 || day > kDays[month - 1] || (month == 2 && day == 29 && !leap) ||
        hour > 23 || minute > 59 || second > 59)
        return std::nullopt;
    double days =
        static_cast<double>(daysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day)));
    return days * 86400.0 + hour * 3600.0 + minute * 60.0 + second - offset;
}

std::optional<double> VelmorSchedule::next(const VelmorScheduledJob::CalendarEntry& entry, double after,
                                           const icu::TimeZone& zone) {
    auto calendar = calendarIn(zone);
    if (!calendar) return std::nullopt;
    UErrorCode status = U_ZERO_ERROR;
    calendar->setTime(after * kMs, status);
    const int32_t year = calendar->get(UCAL_YEAR, status);
    const int32_t month = calendar->get(UCAL_MONTH, status);
    const int32_t day = calendar->get(UCAL_DATE, status);
    if (U_FAILURE(status)) return std::nullopt;
    const auto wantMonth = key(entry, "Month");
    const auto wantDay = key(entry, "Day");
    const auto wantWeekday = key(entry, "Weekday");
    const auto wantHour = key(entry, "Hour");
    const auto wantMinute = key(entry, "Minute");
    // Neither a negative weekday nor a value outside a field's range can ever match.
    if (wantWeekday && *wantWeekday < 0) return std::nullopt;
    for (int k = 0; k < kLookAheadDays; ++k) {
        // ICU calls do nothing once status holds a failure, so without this reset one bad day
        // would spoil all the later ones.
        status = U_ZERO_ERROR;
        // Clearing drops the time of day and milliseconds left from the previous setting, which
        // would otherwise leak into the result.
        calendar->clear();
        // day + k may run past the month's end; the calendar rolls it over, 32 January becoming 1
        // February, so the real date is read back below.
        calendar->set(year, month, day + k, 12, 0, 0);  // noon exists on every day
        const int32_t dayMonth = calendar->get(UCAL_MONTH, status) + 1;
        const int32_t dayOfMonth = calendar->get(UCAL_DATE, status);
        const int32_t weekday = calendar->get(UCAL_DAY_OF_WEEK, status);
        const int32_t dayYear = calendar->get(UCAL_YEAR, status);
        if (U_FAILURE(status)) continue;
        if (wantMonth && *wantMonth != dayMonth) continue;
        if (wantDay && *wantDay != dayOfMonth) continue;
        // ICU numbers Sunday 1 to Saturday 7, so both 0 and 7 mean Sunday here and 1 means Monday.
        if (wantWeekday && *wantWeekday % 7 + 1 != weekday) continue;
        const int firstHour = wantHour ? static_cast<int>(*wantHour) : 0;
        const int lastHour = wantHour ? static_cast<int>(*wantHour) : 23;
        const int firstMinute = wantMinute ? static_cast<int>(*wantMinute) : 0;
        const int lastMinute = wantMinute ? static_cast<int>(*wantMinute) : 59;
        // The hour and minute are the same for every day, so a bad one ends the whole search.
        if (firstHour < 0 || lastHour > 23 || firstMinute < 0 || lastMinute > 59) return std::nullopt;
        // Days, hours and minutes are tried in rising order, so the first hit is the earliest.
        for (int h = firstHour; h <= lastHour; ++h) {
            for (int m = firstMinute; m <= lastMinute; ++m) {
                status = U_ZERO_ERROR;
                calendar->clear();
                calendar->set(dayYear, dayMonth - 1, dayOfMonth, h, m, 0);
                const UDate at = calendar->getTime(status);
                if (U_FAILURE(status)) continue;
                // Strictly later: for a 09:00 entry asked at exactly 09:00:00, the answer is the
                // next matching day, not the same moment again.
                if (at / kMs > after) return at / kMs;
            }
        }
    }
    return std::nullopt;
}

std::optional<double> VelmorSchedule::next(const VelmorScheduledJob& job, double after,
                                           const icu::TimeZone& zone) {
    // A fixed date overrides interval and calendar, and yields nothing once done, past or
    // unreadable.
    if (job.at) {
        if (job.done.value_or(false)) return std::nullopt;
        auto at = date(*job.at);
        if (at && *at > after) return at;
        return std::nullopt;
    }
    // Counted from the moment passed in, regardless of zone; a zero or negative interval falls
    // through to the calendar entries.
    if (job.interval && *job.interval > 0) return after + static_cast<double>(*job.interval);
    std::optional<double> best;
    if (job.calendar) {
        for (const auto& entry : *job.calendar) {
            auto time = next(entry, after, zone);
            if (time && (!best || *time < *best)) best = time;
        }
    }
    return best;
}

std::string VelmorSchedule::words(double date, double now, const icu::TimeZone& zone) {
    UErrorCode status = U_ZERO_ERROR;
    auto format = [&](const char* pattern) { return VelmorDates::format(date, pattern, zone); };
    const std::string clock = format("HH:mm");
    auto calendar = calendarIn(zone);
    if (!calendar) return clock;
    auto dayOf = [&](double moment) {
        UErrorCode err = U_ZERO_ERROR;
        calendar->setTime(moment * kMs, err);
        return std::tuple(calendar->get(UCAL_YEAR, err), calendar->get(UCAL_MONTH, err),
                          calendar->get(UCAL_DATE, err));
    };
    const auto dateDay = dayOf(date);
    if (dateDay == dayOf(now)) return "today " + clock;
    calendar->setTime(now * kMs, status);
    // Adds a calendar day rather than 86400 seconds, since a day with a clock change lasts 23 or
    // 25 hours.
    calendar->add(UCAL_DATE, 1, status);
    if (U_SUCCESS(status)) {
        UErrorCode err = U_ZERO_ERROR;
        const auto tomorrow = std::tuple(calendar->get(UCAL_YEAR, err), calendar->get(UCAL_MONTH, err),
                                         calendar->get(UCAL_DATE, err));
        if (U_SUCCESS(err) && tomorrow == dateDay) return "tomorrow " + clock;
    }
    // Under six days either way the weekday name alone is clear; at seven it would repeat today's
    // name, so the day and month are added.
    const bool near = std::fabs(date - now) < 518400.0;
    return format(near ? "EEE" : "EEE d MMM") + " " + clock;
}

}  // namespace velmor
