/*
 * Pins the small text readers and writers behind the summary page with literal inputs and exact
 * expected results. The two time parsers come first in importance: their results are the expected
 * values for the head of the page, and the starting points for the tests on newer events and clock
 * words. The cases work at the edges, where a looser parser or a different rounding would change
 * what the page says.
 */
#include <gtest/gtest.h>

#include "Velmor/summary/VelmorToday.h"

namespace velmor {
namespace {

using namespace std::chrono_literals;

TEST(VelmorToday, HeadLines) {
    const auto written = VelmorToday::writtenTime("08:40 2025-03-14");
    const auto generated = VelmorToday::internetTime("2025-03-14T08:39:12Z");
    ASSERT_TRUE(written && generated);
    // An unusable time does not stop the comment from being stripped; its field just stays empty.
    // In the row with two written times the first one, 8:40, lacks its leading zero, and the good
    // one after it is not tried. Only one newline goes with the comment, so the body after
    // "nothing known" still opens with a blank line. A comment that is not first, or is not
    // closed, is left in the body.
    const struct {
        const char* text;
        std::optional<std::chrono::system_clock::time_point> written;
        std::optional<std::chrono::system_clock::time_point> generated;
        const char* body;
    } cases[] = {
        {"<!-- written 08:40 2025-03-14 generated_at 2025-03-14T08:39:12Z -->\n# Day", written, generated,
         "# Day"},
        {"  <!-- written 08:40 2025-03-14 -->\t\nbody", written, std::nullopt, "body"},
        {"<!-- generated_at 2025-03-14T08:39:12Z written 08:40 -->\nx", std::nullopt, generated, "x"},
        {"<!-- written 08:40 today -->\nx", std::nullopt, std::nullopt, "x"},
        {"<!-- written 8:40 2025-03-14 written 08:40 2025-03-14 -->\n", std::nullopt, std::nullopt, ""},
        {"<!-- generated_at 2025-03-14T08:39:12.5Z -->", std::nullopt, std::nullopt, ""},
        {"<!-- nothing known -->\n\nx\n", std::nullopt, std::nullopt, "\nx\n"},
        {"<!---->\nx", std::nullopt, std::nullopt, "x"},
        {"# Day\n<!-- written 08:40 2025-03-14 -->", std::nullopt, std::nullopt,
         "# Day\n<!-- written 08:40 2025-03-14 -->"},
        {"<!-- written 08:40 2025-03-14\nx", std::nullopt, std::nullopt, "<!-- written 08:40 2025-03-14\nx"},
        {"", std::nullopt, std::nullopt, ""},
    };
    for (const auto& c : cases) {
        const auto h = VelmorToday::head(c.text);
        EXPECT_EQ(h.written, c.written) << c.text;
        EXPECT_EQ(h.generatedAt, c.generated) << c.text;
        EXPECT_EQ(h.body, c.body) << c.text;
    }
}

TEST(VelmorToday, InternetTimesAreStrict) {
    // The offset is taken off the clock time: 09:39:12 at +01:00 is 08:39:12 in UTC, the same
    // instant as the Z form.
    EXPECT_EQ(VelmorToday::internetTime("2025-03-14T09:39:12+01:00"),
              VelmorToday::internetTime("2025-03-14T08:39:12Z"));
    EXPECT_EQ(VelmorToday::internetTime("1970-01-01T00:00:00Z"), std::chrono::system_clock::time_point{});
    // Each text breaks one rule: a fraction, no seconds, a space with no zone, 29 February in a
    // year that is not a leap year, an offset without its colon, hour 24, nothing at all, and a
    // character after the Z.
    for (const char* bad :
         {"2025-03-14T08:39:12.000Z", "2025-03-14T08:39Z", "2025-03-14 08:39:12", "2025-02-29T00:00:00Z",
          "2025-03-14T08:39:12+0100", "2025-03-14T24:00:00Z", "", "2025-03-14T08:39:12Zx"}) {
        EXPECT_FALSE(VelmorToday::internetTime(bad)) << bad;
    }
}

TEST(VelmorToday, ChipsAndSpans) {
    using C = VelmorToday::Chip;
    // Several states hold words of more than one chip. "Running tests" and "Done, waiting for your
    // test" both contain "test" yet give Running and Done, so Test must not be chosen first on
    // that word alone.
    const std::pair<std::optional<std::string>, C> chips[] = {
        {std::nullopt, C::Unknown},
        {"", C::Unknown},
        {"Running tests", C::Running},
        {"Done, waiting for your test", C::Done},
        {"parked", C::Parked},
        {"Ready to go", C::Ready},
        {"needs a test", C::Test},
        {"commit it", C::Commit},
        {"Waiting on your word", C::Word},
        {"needs a decision", C::Word},
        {"idle", C::Unknown},
    };
    for (const auto& [state, chip] : chips) EXPECT_EQ(VelmorToday::chip(state), chip) << state.value_or("-");

    // Minutes are shown below ten hours and dropped from there on: 599 minutes is "9 h 59 min",
    // while 605 is just "10 h". Days are rounded, so a day and a half gives "2 days", and a
    // negative span falls in with the shortest one.
    const std::pair<double, const char*> spans[] = {
        {-5, "under a minute"},  {59, "under a minute"},      {60, "1 min"},      {3600, "1 h"},
        {65 * 60, "1 h 5 min"},  {599 * 60, "9 h 59 min"},    {605 * 60, "10 h"}, {86400, "1 day"},
        {1.5 * 86400, "2 days"}, {3 * 86400 + 100, "3 days"},
    };
    for (const auto& [s, words] : spans) EXPECT_EQ(VelmorToday::span(s), words) << s;
}

TEST(VelmorToday, EventsNewerThanThePage) {
    const auto summary = VelmorSummary::decode(R"({"version":1,"recent":[
        {"kind":"report-landed","line":"old","at":"2025-03-14T08:40:59Z"},
        {"kind":"note","line":"n","at":"2025-03-14T08:41:00Z"},
        {"kind":"report-landed","line":"bad","at":"2025-03-14T08:45:00.5Z"},
        {"kind":"report-landed","line":"new","at":"2025-03-14T08:41:00Z","source":{"repo":"r","path":"p"}},
        {"kind":"report-landed","line":"later","at":"2025-03-14T09:00:00Z"}]})");
    ASSERT_TRUE(summary);
    const auto written = VelmorToday::internetTime("2025-03-14T08:40:00Z");
    // The page's time names a whole minute, so the event at 08:40:59 counts as already covered and
    // 08:41:00 is the first newer moment. The event with fractional seconds has no readable time
    // and is left out, which leaves the note, "new" and "later".
    EXPECT_EQ(VelmorToday::newer(*summary, written), 3);
    EXPECT_EQ(VelmorToday::newer(*summary, std::nullopt), 0);
    const auto report = VelmorToday::reportAfter(*summary, written);
    ASSERT_TRUE(report);
    EXPECT_EQ(report->line, "new");
    // Parts a source lacks stay as empty fields, so the key has five bars whatever is known. The
    // dated event below shows the same, with its date standing where the time would be.
    EXPECT_EQ(VelmorToday::key(*report), "2025-03-14T08:41:00Z|report-landed|new|r||p");
    EXPECT_FALSE(VelmorToday::reportAfter(*summary, std::nullopt));
    VelmorSummary::Event dated;
    dated.date = "2025-03-14";
    dated.kind = "k";
    dated.line = "l";
    EXPECT_EQ(VelmorToday::key(dated), "2025-03-14|k|l|||");
}

TEST(VelmorToday, ClockWords) {
    const auto now = *VelmorToday::writtenTime("10:00 2025-03-14");
    EXPECT_EQ(VelmorToday::clock(*VelmorToday::writtenTime("09:05 2025-03-14"), now), "09:05");
    // The day is chosen by calendar date, not by hours passed: 23:10 is under eleven hours before
    // 10:00 and still reads as yesterday.
    EXPECT_EQ(VelmorToday::clock(*VelmorToday::writtenTime("23:10 2025-03-13"), now), "yesterday 23:10");
    EXPECT_EQ(VelmorToday::clock(*VelmorToday::writtenTime("14:00 2025-03-03"), now), "Mar 3 14:00");
    // A later day also gets its month and day, with no special word for the future.
    EXPECT_EQ(VelmorToday::clock(*VelmorToday::writtenTime("14:00 2025-03-16"), now), "Mar 16 14:00");
}

}  // namespace
}  // namespace velmor
