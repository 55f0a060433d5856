#include "shared/time/WireDate.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <optional>

#include "shared/time/DateFormat.h"
#include "shared/time/LocalZone.h"

using namespace velmor;
using namespace std::chrono;

namespace {

// Pins the process's zone for one test and puts the old one back.
class ZoneGuard {
public:
    explicit ZoneGuard(const char* tz) {
        if (const char* old = std::getenv("TZ")) m_old = old;
        ::setenv("TZ", tz, 1);
        ::tzset();
    }
    ~ZoneGuard() {
        if (m_old.empty())
            ::unsetenv("TZ");
        else
            ::setenv("TZ", m_old.c_str(), 1);
        ::tzset();
    }

private:
    std::string m_old;
};

}  // namespace

TEST(WireDate, SecondsCountFrom2001) {
    auto epoch = wire::Clock::from_time_t(978307200);
    EXPECT_DOUBLE_EQ(wire::toWireSeconds(epoch), 0.0);
    EXPECT_DOUBLE_EQ(wire::toWireSeconds(epoch + milliseconds(1500)), 1.5);
    EXPECT_EQ(wire::fromWireSeconds(-978307200.0), wire::Clock::from_time_t(0));
    auto now = wire::Clock::now();
    auto back = wire::fromWireSeconds(wire::toWireSeconds(now));
    EXPECT_LT(back > now ? back - now : now - back, microseconds(1));
}

TEST(WireDate, DayKeysFollowTheLocalDay) {
    ZoneGuard zone("Asia/Tokyo");
    auto t = wire::Clock::from_time_t(1735686000);  // 2024-12-31 23:00 UTC = 2025-01-01 08:00 Tokyo
    EXPECT_EQ(wire::dayKey(t), "2025-01-01");
    auto midnight = wire::parseDayKey("2025-01-01");
    ASSERT_TRUE(midnight);
    EXPECT_EQ(wire::Clock::to_time_t(*midnight), 1735657200);
    for (const char* bad : {"2025-02-30", "2025-13-01", "2025-1-01", "２０２５-01-01", "2025/01/01", ""})
        EXPECT_FALSE(wire::parseDayKey(bad)) << bad;
}

TEST(DateFormat, PatternsUsePosixDigitsAndLocalTime) {
    ZoneGuard zone("UTC");
    auto t = wire::Clock::from_time_t(1741079702);  // 2025-03-04 09:15:02 UTC
    EXPECT_EQ(formatDate(t, "yyyy-MM-dd HH:mm:ss"), "2025-03-04 09:15:02");
    EXPECT_EQ(formatDate(t, "EEEE d MMMM", "en_GB"), "Tuesday 4 March");
}

// A zone change while the program runs reaches formatters made before it, the C library's day
// and the zone every other date is worked out in: one "local" for all of them.
TEST(DateFormat, AZoneChangeWhileRunningReachesEveryLocalDate) {
    auto t = wire::Clock::from_time_t(1735686000);  // 2024-12-31 23:00 UTC
    struct Case {
        const char* tz;
        const char* stamp;
        const char* day;
        const char* id;
    };
    for (const Case& c :
         {Case{"Asia/Tokyo", "2025-01-01T08:00:00+09:00", "2025-01-01", "Asia/Tokyo"},
          Case{"America/New_York", "2024-12-31T18:00:00-05:00", "2024-12-31", "America/New_York"},
          Case{":Europe/Berlin", "2025-01-01T00:00:00+01:00", "2025-01-01", "Europe/Berlin"},
          Case{"/usr/share/zoneinfo/UTC", "2024-12-31T23:00:00Z", "2024-12-31", "UTC"}}) {
        ZoneGuard zone(c.tz);
        EXPECT_EQ(formatDate(t, "yyyy-MM-dd'T'HH:mm:ssXXX"), c.stamp) << c.tz;
        EXPECT_EQ(DateFormatter("yyyy-MM-dd'T'HH:mm:ssXXX").format(t), c.stamp) << c.tz;
        EXPECT_EQ(wire::dayKey(t), c.day) << c.tz;
        icu::UnicodeString id;
        std::string utf8;
        localZone()->getID(id).toUTF8String(utf8);
        EXPECT_EQ(utf8, c.id) << c.tz;
    }
}

// The times of one record stay in one zone: a formatter keeps the zone it was made in, while
// formatDate follows the change.
TEST(DateFormat, AFormatterKeepsTheZoneItWasMadeIn) {
    auto t = wire::Clock::from_time_t(1735686000);  // 2024-12-31 23:00 UTC
    std::optional<ZoneGuard> zone(std::in_place, "Asia/Tokyo");
    const DateFormatter times("yyyy-MM-dd'T'HH:mm:ssXXX");
    zone.reset();
    ZoneGuard later("America/New_York");
    EXPECT_EQ(times.format(t), "2025-01-01T08:00:00+09:00");
    EXPECT_EQ(formatDate(t, "yyyy-MM-dd'T'HH:mm:ssXXX"), "2024-12-31T18:00:00-05:00");
}
