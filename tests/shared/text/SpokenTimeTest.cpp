#include "shared/text/SpokenTime.h"

#include <gtest/gtest.h>

namespace velmor::ActWords {
namespace {

using namespace std::chrono;

// 15 December 2026 at the given local hour in Berlin (UTC+1 in winter).
system_clock::time_point berlin(int hour, int minute = 0) {
    return sys_days{year{2026} / 12 / 15} + hours{hour - 1} + minutes{minute};
}

constexpr const char* kZone = "Europe/Berlin";

TEST(SpokenTime, RelativeTimes) {
    struct Case {
        const char* text;
        int minutes;
        const char* said;
    } cases[] = {
        {"remind me in 5 mins", 5, "in 5 minutes"},
        {"In One Minute", 1, "in a minute"},
        {"in an hour", 60, "in an hour"},
        {"in 1 hour", 60, "in an hour"},
        {"in 2 hours", 120, "in 2 hours"},
        {"in 120 minutes", 120, "in 2 hours"},
        {"in 90 minutes", 90, "in 90 minutes"},
        {"in 168 hours", 10080, "in 168 hours"},
        {"in a min", 1, "in a minute"},
        {"IN\n2 MINUTES", 2, "in 2 minutes"},
        {"in \xEF\xBC\x93 minutes", 3, "in 3 minutes"},  // full-width digit folds to 3
    };
    for (const Case& c : cases) {
        auto w = when(c.text, berlin(10), kZone);
        ASSERT_TRUE(w.has_value()) << c.text;
        EXPECT_EQ(w->inMinutes, c.minutes) << c.text;
        EXPECT_FALSE(w->at.has_value()) << c.text;
        EXPECT_EQ(w->said, c.said) << c.text;
    }
}

TEST(SpokenTime, ClockTimesAndTomorrow) {
    struct Case {
        const char* text;
        int nowHour;
        const char* at;
        const char* said;
    } cases[] = {
        {"at 5", 10, "2026-12-15T17:00", "at 17:00"},
        {"at 5", 18, "2026-12-16T17:00", "at 17:00 tomorrow"},
        {"at 9am", 10, "2026-12-16T09:00", "at 09:00 tomorrow"},
        {"at 10am", 10, "2026-12-16T10:00", "at 10:00 tomorrow"},
        {"at 12am", 10, "2026-12-16T00:00", "at 00:00 tomorrow"},
        {"at 12pm", 10, "2026-12-15T12:00", "at 12:00"},
        {"at 0", 10, "2026-12-15T12:00", "at 12:00"},
        {"at 5:30 pm", 10, "2026-12-15T17:30", "at 17:30"},
        {"at 5:30pm", 10, "2026-12-15T17:30", "at 17:30"},
        {"at 5 p.m.", 10, "2026-12-15T17:00", "at 17:00"},
        {"at 7pm", 10, "2026-12-15T19:00", "at 19:00"},
        {"at 13", 10, "2026-12-15T13:00", "at 13:00"},
        {"tomorrow", 10, "2026-12-16T09:00", "at 09:00 tomorrow"},
        {"at 8 tomorrow", 10, "2026-12-16T20:00", "at 20:00 tomorrow"},
        {"at 8am tomorrow", 10, "2026-12-16T08:00", "at 08:00 tomorrow"},
        {"Tomorrow AT 11AM", 10, "2026-12-16T11:00", "at 11:00 tomorrow"},
    };
    for (const Case& c : cases) {
        auto w = when(c.text, berlin(c.nowHour), kZone);
        ASSERT_TRUE(w.has_value()) << c.text;
        EXPECT_FALSE(w->inMinutes.has_value()) << c.text;
        EXPECT_EQ(w->at, std::optional<std::string>(c.at)) << c.text;
        EXPECT_EQ(w->said, c.said) << c.text;
    }
}

TEST(SpokenTime, NothingForUnusableOrMixedTimes) {
    for (const char* text : {"in 0 minutes", "in 169 hours", "in 12345 minutes", "within 5 minutes",
                             "at 13pm", "at 24", "at 7:75", "in 5 minutes at 6", "tomorrow in 2 hours",
                             "call the bank", "", "attend at", "chat 5", "in 5 days"}) {
        EXPECT_FALSE(when(text, berlin(10), kZone).has_value()) << text;
    }
}

TEST(SpokenTime, ZoneDecidesTheDay) {
    // 23:30 UTC on the 15th is already the 16th in Tokyo.
    auto now = sys_days{year{2026} / 12 / 15} + hours{23} + minutes{30};
    auto w = when("at 5", now, "Asia/Tokyo");
    ASSERT_TRUE(w.has_value());
    EXPECT_EQ(w->at, std::optional<std::string>("2026-12-16T17:00"));
    EXPECT_EQ(w->said, "at 17:00");
}

}  // namespace
}  // namespace velmor::ActWords
