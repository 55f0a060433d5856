/*
 * Builds ICU calendars and formatters afresh on each call: format asks formatter, which asks
 * calendar, which asks userFirstWeekday. Date texts follow British English, while the first
 * weekday comes from the default locale. An ICU failure comes back as a null pointer or, from
 * format, as an empty string.
 */
#include "Velmor/core/VelmorDates.h"
#include "shared/time/LocalZone.h"

#include <unicode/gregocal.h>
#include <unicode/timezone.h>

namespace velmor {

int VelmorDates::userFirstWeekday() {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::Calendar> user(icu::Calendar::createInstance(icu::Locale::getDefault(), status));
    // Monday stands in when the default locale yields no calendar.
    if (U_FAILURE(status) || !user) return UCAL_MONDAY;
    return user->getFirstDayOfWeek(status);
}

std::unique_ptr<icu::Calendar> VelmorDates::calendar() {
    return calendar(*localZone());
}

std::unique_ptr<icu::Calendar> VelmorDates::calendar(const icu::TimeZone& zone) {
    UErrorCode status = U_ZERO_ERROR;
    auto cal = std::make_unique<icu::GregorianCalendar>(zone, icu::Locale("en", "GB"), status);
    if (U_FAILURE(status)) return nullptr;
    cal->setFirstDayOfWeek(static_cast<UCalendarDaysOfWeek>(userFirstWeekday()));
    return cal;
}

std::unique_ptr<icu::SimpleDateFormat> VelmorDates::formatter(std::string_view pattern,
                                                              const icu::TimeZone& zone) {
    UErrorCode status = U_ZERO_ERROR;
    auto fmt = std::make_unique<icu::SimpleDateFormat>(
        icu::UnicodeString::fromUTF8(icu::StringPiece(pattern.data(), static_cast<int32_t>(pattern.size()))),
        icu::Locale("en", "GB"), status);
    if (U_FAILURE(status)) return nullptr;
    // setCalendar takes a copy, so cal may end with this line; when cal is null the formatter
    // keeps its own calendar.
    if (auto cal = calendar(zone)) fmt->setCalendar(*cal);
    fmt->setTimeZone(zone);
    return fmt;
}

std::string VelmorDates::format(double secondsSince1970, std::string_view pattern,
                                const icu::TimeZone& zone) {
    auto fmt = formatter(pattern, zone);
    if (!fmt) return {};
    icu::UnicodeString out;
    // ICU counts in milliseconds: 1.5 seconds goes in as 1500.
    fmt->format(secondsSince1970 * 1000.0, out);
    std::string text;
    out.toUTF8String(text);
    return text;
}

}  // namespace velmor
