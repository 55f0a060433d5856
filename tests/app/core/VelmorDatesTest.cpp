#include "Velmor/core/VelmorDates.h"

#include <gtest/gtest.h>

#include <unicode/timezone.h>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <string>
#include <utility>

#include "shared/time/DateFormat.h"
#include "shared/time/LocalZone.h"

namespace velmor {
namespace {

TEST(VelmorDatesTest, EnglishNamesWhateverTheLocaleAndANewFormatterEachTime) {
    // 2025-03-03 12:00 UTC was a Monday in every time zone within twelve hours of UTC.
    const auto zone = localZone();
    EXPECT_EQ(VelmorDates::format(1741003200, "EEEE", *zone), "Monday");
    EXPECT_EQ(VelmorDates::format(1741003200, "d MMM yyyy", *zone), "3 Mar 2025");
    auto a = VelmorDates::formatter("HH:mm", *zone);
    auto b = VelmorDates::formatter("HH:mm", *zone);
    ASSERT_TRUE(a && b);
    EXPECT_NE(a.get(), b.get());
    auto cal = VelmorDates::calendar();
    ASSERT_TRUE(cal);
    UErrorCode status = U_ZERO_ERROR;
    EXPECT_EQ(cal->getFirstDayOfWeek(status), VelmorDates::userFirstWeekday());
    EXPECT_STREQ(cal->getType(), "gregorian");
}

// The person's first weekday follows their own locale, not the calendar's en_GB, in any zone.
TEST(VelmorDatesTest, TheCalendarStartsTheWeekOnThePersonsFirstWeekday) {
    const icu::Locale before = icu::Locale::getDefault();
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::TimeZone> tokyo(icu::TimeZone::createTimeZone("Asia/Tokyo"));
    for (const auto& [locale, first] : {std::pair{"en_US", UCAL_SUNDAY}, std::pair{"de_DE", UCAL_MONDAY},
                                        std::pair{"ar_EG", UCAL_SATURDAY}}) {
        icu::Locale::setDefault(icu::Locale(locale), status);
        auto cal = VelmorDates::calendar(*tokyo);
        ASSERT_TRUE(cal) << locale;
        EXPECT_EQ(cal->getFirstDayOfWeek(status), first) << locale;
        icu::UnicodeString id;
        EXPECT_EQ(cal->getTimeZone().getID(id), icu::UnicodeString("Asia/Tokyo")) << locale;
    }
    icu::Locale::setDefault(before, status);
}

// The times on screen and those the app writes to files (day.json goes through formatDate) follow
// one zone, also after it changes while the app runs.
TEST(VelmorDatesTest, ScreenTimesAndFileTimesAgreeAfterAZoneChange) {
    std::string before;
    const bool had = std::getenv("TZ") != nullptr;
    if (had) before = std::getenv("TZ");
    const double at = 1741003200;  // 2025-03-03 12:00 UTC
    const auto point = std::chrono::system_clock::from_time_t(static_cast<std::time_t>(at));
    for (const auto& [tz, hour] :
         {std::pair{"Asia/Tokyo", "21:00"}, std::pair{"America/Los_Angeles", "04:00"},
          std::pair{"Europe/Lisbon", "12:00"}}) {
        ::setenv("TZ", tz, 1);
        EXPECT_EQ(VelmorDates::format(at, "HH:mm", *localZone()), hour) << tz;
        EXPECT_EQ(formatDate(point, "HH:mm"), hour) << tz;
        auto cal = VelmorDates::calendar();
        ASSERT_TRUE(cal);
        UErrorCode status = U_ZERO_ERROR;
        cal->setTime(at * 1000.0, status);
        EXPECT_EQ(cal->get(UCAL_HOUR_OF_DAY, status), std::stoi(hour)) << tz;
    }
    if (had)
        ::setenv("TZ", before.c_str(), 1);
    else
        ::unsetenv("TZ");
    ::tzset();
}

}  // namespace
}  // namespace velmor
