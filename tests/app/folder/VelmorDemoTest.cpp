/*
 * Checks that the demo folder is copied out of the resources with its dates moved to fit the
 * current day. The table test runs the date rewriting on plain strings. The fixture tests build a
 * small source tree under a temporary root, call make with a chosen day as now, and read the copy
 * back from disk. The distance from the updated line in data/now.md to that day sets how far dates
 * move, in texts and in file names alike.
 */
#include "Velmor/folder/VelmorDemo.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>

namespace velmor {
namespace {

namespace fs = std::filesystem;

TEST(VelmorDemoShift, MovesEveryDateOfThe2000sAndLeavesTheRest) {
    struct Case {
        const char* in;
        int days;
        const char* out;
    };
    // Four days back from 2025-03-04 passes 03-03, 03-02 and 03-01 and ends on 02-28. A date that
    // touches a further digit or a letter such as é stays, while one after a quote or ☕ moves.
    // 2025-02-30 is no calendar day, so it stays too.
    const Case cases[] = {
        {"2025-01-29", 3, "2025-02-01"},
        {"due 2025-03-04, done 2024-12-31.", 1, "due 2025-03-05, done 2025-01-01."},
        {"2025-03-04-plan.md", -4, "2025-02-28-plan.md"},
        {"2024-03-01", -1, "2024-02-29"},
        {"1999-03-04 12025-03-04 2025-03-044", 5, "1999-03-04 12025-03-04 2025-03-044"},
        {"2025-02-30 stays", 2, "2025-02-30 stays"},
        {"\"updated\":\"2026-01-05\"", 7, "\"updated\":\"2026-01-12\""},
        {"é2025-01-01 ☕2025-01-01", 1, "é2025-01-01 ☕2025-01-02"},
        {"no dates", 9, "no dates"},
    };
    for (const auto& c : cases) EXPECT_EQ(VelmorDemo::shift(c.in, c.days), c.out) << c.in;
}

class VelmorDemoMake : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp writes the final name over the X's, so this has to be a writable array and not a
        // pointer to a literal.
        char tmpl[] = "/tmp/velmor-demo-XXXXXX";
        root = ::mkdtemp(tmpl);
        src = root + "/res/demo/zazo-ready";
        fs::create_directories(src + "/engine");
        fs::create_directories(src + "/data/reports");
        fs::create_directories(src + "/data/.git");
        // The updated line is the reference date: 2025-03-10 against a now of 2025-03-11 gives a
        // shift of one day.
        put(src + "/data/now.md", "# Now\nupdated: 2025-03-10\nCall Mira on 2025-03-11.\n");
        put(src + "/data/reports/2025-03-09-week.md", "Week of 2025-03-09\n");
        put(src + "/data/reports/2025-03-10-day.md", "Day 2025-03-10\n");
        put(src + "/data/.git/2025-03-10-keep", "2025-03-10");
        // The length 14 counts two bytes that are not UTF-8, a space, the ten of the date and the
        // literal's closing zero. The date inside must survive unshifted, since the file is not
        // text.
        put(src + "/data/blob.bin", std::string("\xff\xfe 2025-03-10", 14));
    }
    void TearDown() override { fs::remove_all(root); }
    static void put(const std::string& p, const std::string& text) {
        std::ofstream(p, std::ios::binary) << text;
    }
    static std::string get(const std::string& p) {
        std::ifstream in(p, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    // Noon keeps the moment well inside the local day, and tm_isdst -1 lets mktime work out
    // daylight saving for that date.
    static std::chrono::system_clock::time_point localNoon(int y, unsigned m, unsigned d) {
        std::tm tm{};
        tm.tm_year = y - 1900;
        tm.tm_mon = static_cast<int>(m) - 1;
        tm.tm_mday = static_cast<int>(d);
        tm.tm_hour = 12;
        tm.tm_isdst = -1;
        return std::chrono::system_clock::from_time_t(std::mktime(&tm));
    }
    std::string root, src;
};

TEST_F(VelmorDemoMake, ShiftsTextsAndNamesWithoutCollidingAndSkipsGit) {
    auto made = VelmorDemo::make(root + "/res", root + "/support", localNoon(2025, 3, 11));
    ASSERT_TRUE(made.isOk()) << made.status().toString();
    const std::string z = *made;
    EXPECT_EQ(z, root + "/support/Zazo");
    EXPECT_EQ(get(z + "/data/now.md"), "# Now\nupdated: 2025-03-11\nCall Mira on 2025-03-12.\n");
    // The 9th moved onto the old name of the 10th, which itself moved on: both survive.
    EXPECT_EQ(get(z + "/data/reports/2025-03-10-week.md"), "Week of 2025-03-10\n");
    EXPECT_EQ(get(z + "/data/reports/2025-03-11-day.md"), "Day 2025-03-11\n");
    EXPECT_EQ(get(z + "/data/.git/2025-03-10-keep"), "2025-03-10");
    EXPECT_EQ(get(z + "/data/blob.bin"), std::string("\xff\xfe 2025-03-10", 14));
    // Nothing but the finished copy may remain in the support folder, so any working folder of
    // make has to be gone by now.
    for (auto& e : fs::directory_iterator(root + "/support")) EXPECT_EQ(e.path().filename(), "Zazo");
}

TEST_F(VelmorDemoMake, SecondMakeReplacesTheCopyAndTodayShiftsNothing) {
    ASSERT_TRUE(VelmorDemo::make(root + "/res", root + "/support", localNoon(2025, 3, 20)).isOk());
    put(root + "/support/Zazo/data/mine.md", "x");
    // Now equals the reference date, so the shift is 0 and the texts must match the source again.
    auto again = VelmorDemo::make(root + "/res", root + "/support", localNoon(2025, 3, 10));
    ASSERT_TRUE(again.isOk());
    EXPECT_FALSE(fs::exists(root + "/support/Zazo/data/mine.md"));
    EXPECT_EQ(get(*again + "/data/now.md"), get(src + "/data/now.md"));
    // A reference in the future moves dates back.
    again = VelmorDemo::make(root + "/res", root + "/support", localNoon(2025, 3, 8));
    // From 2025-03-10 back to 2025-03-08 is a shift of -2, which takes the file of the 9th to the
    // 7th.
    EXPECT_EQ(get(*again + "/data/reports/2025-03-07-week.md"), "Week of 2025-03-07\n");
}

TEST_F(VelmorDemoMake, RefusesAClashAndLeavesTheOldDemo) {
    ASSERT_TRUE(VelmorDemo::make(root + "/res", root + "/support", localNoon(2025, 3, 10)).isOk());
    // A folder holds the name a file would move to.
    fs::create_directories(src + "/data/reports/2025-03-11-day.md");
    auto made = VelmorDemo::make(root + "/res", root + "/support", localNoon(2025, 3, 11));
    EXPECT_FALSE(made.isOk());
    // The first make had shift 0, so an untouched old demo still equals the source text.
    EXPECT_EQ(get(root + "/support/Zazo/data/now.md"), get(src + "/data/now.md"));
    for (auto& e : fs::directory_iterator(root + "/support")) EXPECT_EQ(e.path().filename(), "Zazo");
}

TEST_F(VelmorDemoMake, NoDemoAndNoReferenceLine) {
    auto none = VelmorDemo::make(root + "/nothing", root + "/support");
    ASSERT_FALSE(none.isOk());
    EXPECT_EQ(none.status().message(), "this copy of Velmor carries no demo");
    put(src + "/data/now.md", "no line\n");
    // Without an updated line there is nothing to measure from, so even a now in 2030 succeeds and
    // leaves the dated names as they are.
    auto made = VelmorDemo::make(root + "/res", root + "/support", localNoon(2030, 1, 1));
    ASSERT_TRUE(made.isOk());
    EXPECT_TRUE(fs::exists(*made + "/data/reports/2025-03-09-week.md"));
}

}  // namespace
}  // namespace velmor
