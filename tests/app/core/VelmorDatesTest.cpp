#include "Velmor/core/VelmorDates.h"

#include <gtest/gtest.h>

namespace velmor {
namespace {

TEST(VelmorDatesTest, EnglishNamesWhateverTheLocaleAndANewFormatterEachTime) {
    // 2025-03-03 12:00 UTC was a Monday in every time zone within twelve hours of UTC.
    EXPECT_EQ(VelmorDates::format(1741003200, "EEEE"), "Monday");
    EXPECT_EQ(VelmorDates::format(1741003200, "d MMM yyyy"), "3 Mar 2025");
    auto a = VelmorDates::formatter("HH:mm");
    auto b = VelmorDates::formatter("HH:mm");
    ASSERT_TRUE(a && b);
    EXPECT_NE(a.get(), b.get());
    auto cal = VelmorDates::calendar();
    ASSERT_TRUE(cal);
    UErrorCode status = U_ZERO_ERROR;
    EXPECT_EQ(cal->getFirstDayOfWeek(status), VelmorDates::userFirstWeekday());
    EXPECT_STREQ(cal->getType(), "gregorian");
}

}  // namespace
}  // namespace velmor
