/*
 * Searches the normalized phrase with three patterns, for a relative amount, a clock time and the
 * word "tomorrow", and the combination found picks the path. A relative amount becomes a count of
 * minutes and needs no calendar. A clock time or "tomorrow" is set on today's date in the chosen
 * zone, moved one day on where needed, then formatted for the result. A helper that fails hands
 * back an empty value, which ends the reading without a result.
 */
#include "shared/text/SpokenTime.h"

#include "shared/text/ActWords.h"
#include "shared/text/IcuRegex.h"
#include "shared/text/UnicodeText.h"
#include "shared/time/LocalZone.h"

#include <unicode/gregocal.h>
#include <unicode/smpdtfmt.h>
#include <unicode/timezone.h>

#include <memory>

namespace velmor::ActWords {

namespace {

// Reads decimal digits of any script, as "\d" in the patterns matches them too. The patterns pass
// at most four digits, so the sum cannot overflow; a longer string would need a check here.
std::optional<int> decimalValue(const icu::UnicodeString& digits) {
    if (digits.isEmpty()) return std::nullopt;
    int value = 0;
    for (int32_t i = 0; i < digits.length();) {
        UChar32 c = digits.char32At(i);
        int d = u_charDigitValue(c);
        if (d < 0) return std::nullopt;
        value = value * 10 + d;
        i = digits.moveIndex32(i, 1);
    }
    return value;
}

// An id ICU does not know gives its unknown zone, which behaves as GMT, not null.
std::unique_ptr<icu::TimeZone> makeZone(std::string_view id) {
    if (id.empty()) return localZone();
    return std::unique_ptr<icu::TimeZone>(icu::TimeZone::createTimeZone(text::fromUtf8(id)));
}

// The POSIX locale keeps the digits and the calendar the same whatever the system's language is.
std::optional<std::string> formatted(UDate date, const char* pattern, const icu::TimeZone& zone) {
    UErrorCode status = U_ZERO_ERROR;
    icu::Locale posix("en_US_POSIX");
    icu::SimpleDateFormat fmt(icu::UnicodeString(pattern, -1, US_INV), posix, status);
    if (U_FAILURE(status)) return std::nullopt;
    auto* calendar = new icu::GregorianCalendar(zone, posix, status);
    if (U_FAILURE(status)) {
        delete calendar;
        return std::nullopt;
    }
    // The formatter owns the calendar from here on; before this call a failure has to delete it by
    // hand.
    fmt.adoptCalendar(calendar);
    icu::UnicodeString out;
    fmt.format(date, out);
    return text::toUtf8(out);
}

// Sixty is tested before the multiples of sixty, which start at 120: 120 gives "in 2 hours", while
// 90 stays "in 90 minutes".
When relative(int minutes) {
    When w;
    w.inMinutes = minutes;
    if (minutes == 1) {
        w.said = "in a minute";
    } else if (minutes == 60) {
        w.said = "in an hour";
    } else if (minutes > 60 && minutes % 60 == 0) {
        w.said = "in " + std::to_string(minutes / 60) + " hours";
    } else {
        w.said = "in " + std::to_string(minutes) + " minutes";
    }
    return w;
}

}  // namespace

std::optional<When> when(std::string_view input, std::chrono::system_clock::time_point now,
                         std::string_view timeZone) {
    // The comparisons below with "one", "hour" and "pm" are exact and in lower case, so they
    // depend on the form this call returns.
    icu::UnicodeString normalized = phraseNormalized(text::fromUtf8(input));
    // The look-behind and look-ahead demand whole words: the "in" of "begin 5 minutes" does not
    // count.
    text::IcuRegex relativeRe(
        "(?<![\\p{L}\\p{N}])in\\s+(an?|one|\\d{1,4})\\s+(hours?|minutes?|mins?)(?![\\p{L}\\p{N}])");
    // The look-ahead also refuses longer numbers: "at 530" matches neither as 53 nor as 5, since a
    // digit follows each.
    text::IcuRegex clockRe("(?<![\\p{L}\\p{N}])at\\s+(\\d{1,2})(?::(\\d{2}))?\\s*(am|pm)?(?![\\p{L}\\p{N}])");
    text::IcuRegex dayRe("(?<![\\p{L}\\p{N}])tomorrow(?![\\p{L}\\p{N}])");
    auto rel = relativeRe.find(normalized);
    auto clock = clockRe.find(normalized);
    bool tomorrow = dayRe.find(normalized).has_value();

    if (rel && (clock || tomorrow)) return std::nullopt;
    if (rel) {
        icu::UnicodeString amount = rel->group(normalized, 1);
        int n = 0;
        if (amount == u"a" || amount == u"an" || amount == u"one") {
            n = 1;
        } else if (auto v = decimalValue(amount)) {
            n = *v;
        } else {
            return std::nullopt;
        }
        int minutes = rel->group(normalized, 2).startsWith(u"hour") ? n * 60 : n;
        // 168 hours make 10080 minutes and pass; 169 hours and "in 0 minutes" give nothing.
        if (minutes < 1 || minutes > kMaxReminderMinutes) return std::nullopt;
        return relative(minutes);
    }
    if (!clock && !tomorrow) return std::nullopt;

    // "tomorrow" without a clock time means 09:00.
    int hour = 9;
    int minute = 0;
    if (clock) {
        auto h = decimalValue(clock->group(normalized, 1));
        if (!h) return std::nullopt;
        if (clock->hasGroup(2)) {
            auto m = decimalValue(clock->group(normalized, 2));
            if (!m || *m > 59) return std::nullopt;
            minute = *m;
        }
        if (clock->hasGroup(3)) {
            if (*h < 1 || *h > 12) return std::nullopt;
            // Twelve counts as zero before the half day is added: 12 am is 0, 12 pm is 12 and 7 pm
            // is 19.
            hour = (*h == 12 ? 0 : *h) + (clock->group(normalized, 3) == u"pm" ? 12 : 0);
        } else {
            if (*h > 23) return std::nullopt;
            // A bare small hour is read as afternoon or evening: "at 5" means 17:00.
            hour = *h >= 13 ? *h : (*h % 12) + 12;
        }
    }

    std::unique_ptr<icu::TimeZone> zone = makeZone(timeZone);
    if (!zone) return std::nullopt;
    UErrorCode status = U_ZERO_ERROR;
    icu::GregorianCalendar calendar(*zone, icu::Locale("en_US_POSIX"), status);
    if (U_FAILURE(status)) return std::nullopt;
    using namespace std::chrono;
    UDate nowMillis = static_cast<UDate>(duration_cast<milliseconds>(now.time_since_epoch()).count());
    calendar.setTime(nowMillis, status);
    int32_t year = calendar.get(UCAL_YEAR, status);
    int32_t era = calendar.get(UCAL_ERA, status);
    int32_t month = calendar.get(UCAL_MONTH, status);
    int32_t day = calendar.get(UCAL_DATE, status);
    if (U_FAILURE(status)) return std::nullopt;
    // Clearing drops the seconds and milliseconds of the current time, so the result falls on a
    // whole minute. It resets the era too, which is why that was read before and is set again.
    calendar.clear();
    calendar.set(UCAL_ERA, era);
    calendar.set(year, month, day, hour, minute, 0);
    UDate built = calendar.getTime(status);
    if (U_FAILURE(status)) return std::nullopt;
    // A time equal to now counts as past. At 18:00, "at 5" moves to 17:00 the next day; with
    // "tomorrow" the day is still added only once.
    if (tomorrow || built <= nowMillis) {
        UErrorCode addStatus = U_ZERO_ERROR;
        // Adding a calendar day, not 24 hours, keeps the clock time across a daylight saving
        // change.
        calendar.add(UCAL_DATE, 1, addStatus);
        UDate next = calendar.getTime(addStatus);
        // A calendar that cannot add the day leaves the date as built.
        if (U_SUCCESS(addStatus)) built = next;
    }

    auto at = formatted(built, "yyyy-MM-dd'T'HH:mm", *zone);
    auto hm = formatted(built, "HH:mm", *zone);
    auto dayOfBuilt = formatted(built, "yyyy-MM-dd", *zone);
    auto dayOfNow = formatted(nowMillis, "yyyy-MM-dd", *zone);
    if (!at || !hm || !dayOfBuilt || !dayOfNow) return std::nullopt;
    When w;
    w.at = *at;
    w.said = "at " + *hm;
    // Compares dates in the same zone, so a time moved on because it had passed is also said as
    // "tomorrow".
    if (*dayOfBuilt != *dayOfNow) w.said += " tomorrow";
    return w;
}

}  // namespace velmor::ActWords
