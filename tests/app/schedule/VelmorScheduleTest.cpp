/*
 * Checks the calculation of due times: reading a date text into Unix seconds, finding the next
 * time of a calendar entry or of a whole job after a given moment, and putting a moment into
 * words. The tests are mostly tables of inputs with the expected result, and the date reader
 * checked first is also what turns the texts of the other tables into numbers. Each result depends
 * only on the arguments, with the zone passed in, so the machine's own clock and zone play no
 * part.
 */
#include "Velmor/schedule/VelmorSchedule.h"

#include <gtest/gtest.h>

#include <memory>

namespace velmor {
namespace {

using Entry = VelmorScheduledJob::CalendarEntry;

// A misspelled id does not fail here: ICU hands back its unknown zone, which behaves like GMT, so
// a case would quietly run in the wrong zone.
std::unique_ptr<icu::TimeZone> zoneOf(const char* id) {
    return std::unique_ptr<icu::TimeZone>(icu::TimeZone::createTimeZone(id));
}

// Unlike value(), this marks the test as failed, names the bad text and goes on with 0, so the
// other rows of a table are still checked.
double velmorScheduleAt(const char* text) {
    auto moment = VelmorSchedule::date(text);
    EXPECT_TRUE(moment) << text;
    return moment.value_or(0);
}

TEST(VelmorSchedule, DateTexts) {
    // The offset is taken off the written time: 10:30 at +01:30 and 04:00 at -05:00 are both 09:00
    // UTC. Seconds may be left out, but the zone may not, and the day must exist: 29 February is
    // read in 2024 and refused in 2026.
    struct Case {
        const char* text;
        std::optional<double> unix;
    } cases[] = {
        {"2026-01-05T09:00:00Z", 1767603600},
        {"2026-01-05T10:30:00+01:30", 1767603600},
        {"2026-01-05T04:00:00-05:00", 1767603600},
        {"2026-01-05T09:00Z", 1767603600},
        {"2026-01-05T11:00+02:00", 1767603600},
        {"2024-02-29T00:00:00Z", 1709164800},
        {"2026-01-05T09:00:00.5Z", std::nullopt},  // no fractions
        {"2026-01-05T09:00:00", std::nullopt},     // no zone: never due
        {"2026-01-05T09:00", std::nullopt},
        {"2026-02-29T09:00Z", std::nullopt},
        {"2026-13-01T09:00Z", std::nullopt},
        {"2026-01-05 09:00Z", std::nullopt},
        {"2026-01-05T09:00:00+0100", std::nullopt},
        {"2026-01-05T09:00:00Zjunk", std::nullopt},
        {"", std::nullopt},
    };
    // Compares whole optionals, so a refused text must give an empty result and not 0, which would
    // be a real moment in 1970.
    for (const auto& c : cases) EXPECT_EQ(VelmorSchedule::date(c.text), c.unix) << c.text;
}

TEST(VelmorSchedule, CalendarEntries) {
    // All the fields given must match together: day 1 with weekday 1 waits for 1 June 2026, the
    // next first of a month that is a Monday. A field left out matches any value, so an empty
    // entry means the next full minute, 10:45:20 giving 10:46:00. Weekdays count round in sevens,
    // so 8 is 1, but negative ones match nothing.
    struct Case {
        const char* what;
        const char* zone;
        Entry entry;
        const char* after;
        const char* expected;  // nullptr: none
    } cases[] = {
        {"same day",
         "Europe/London",
         {{"Hour", 9}, {"Minute", 0}},
         "2026-01-05T08:59:59Z",
         "2026-01-05T09:00:00Z"},
        {"exactly then",
         "Europe/London",
         {{"Hour", 9}, {"Minute", 0}},
         "2026-01-05T09:00:00Z",
         "2026-01-06T09:00:00Z"},
        {"minute only", "Europe/London", {{"Minute", 30}}, "2026-01-05T10:45:00Z", "2026-01-05T11:30:00Z"},
        {"empty entry", "Europe/London", {}, "2026-01-05T10:45:20Z", "2026-01-05T10:46:00Z"},
        {"Sunday as 0",
         "Europe/London",
         {{"Weekday", 0}, {"Hour", 8}},
         "2026-01-05T12:00:00Z",
         "2026-01-11T08:00:00Z"},
        {"Sunday as 7",
         "Europe/London",
         {{"Weekday", 7}, {"Hour", 8}},
         "2026-01-11T07:00:00Z",
         "2026-01-11T08:00:00Z"},
        {"weekday 8 is Monday",
         "Europe/London",
         {{"Weekday", 8}, {"Hour", 8}},
         "2026-01-06T12:00:00Z",
         "2026-01-12T08:00:00Z"},
        {"negative weekday", "Europe/London", {{"Weekday", -1}}, "2026-01-05T12:00:00Z", nullptr},
        {"negative seven", "Europe/London", {{"Weekday", -7}}, "2026-01-05T12:00:00Z", nullptr},
        {"day 31 skips April",
         "Europe/London",
         {{"Day", 31}},
         "2026-04-15T12:00:00Z",
         "2026-05-31T00:00:00+01:00"},
        {"30 February", "Europe/London", {{"Month", 2}, {"Day", 30}}, "2026-01-01T00:00:00Z", nullptr},
        {"first Monday of a month",
         "Europe/London",
         {{"Day", 1}, {"Weekday", 1}, {"Hour", 9}},
         "2026-01-05T00:00:00Z",
         "2026-06-01T09:00:00+01:00"},
        {"leap day out of reach",
         "Europe/London",
         {{"Month", 2}, {"Day", 29}},
         "2026-03-01T00:00:00Z",
         nullptr},
        {"leap day within reach",
         "Europe/London",
         {{"Month", 2}, {"Day", 29}, {"Hour", 6}},
         "2027-03-01T00:00:00Z",
         "2028-02-29T06:00:00Z"},
        {"hour out of range", "Europe/London", {{"Hour", 24}}, "2026-01-05T00:00:00Z", nullptr},
        // Summer time: a skipped wall time moves to the next valid one, a repeated one is the first.
        {"London forward",
         "Europe/London",
         {{"Hour", 1}, {"Minute", 30}},
         "2026-03-29T00:00:00Z",
         "2026-03-29T02:00:00+01:00"},
        {"London back",
         "Europe/London",
         {{"Hour", 1}, {"Minute", 30}},
         "2026-10-24T23:30:00Z",
         "2026-10-25T01:30:00+01:00"},
        {"London back, later that day",
         "Europe/London",
         {{"Hour", 1}, {"Minute", 30}},
         "2026-10-25T00:30:00Z",
         "2026-10-26T01:30:00Z"},
        {"New York forward",
         "America/New_York",
         {{"Hour", 2}, {"Minute", 30}},
         "2026-03-08T05:00:00Z",
         "2026-03-08T03:00:00-04:00"},
        {"New York back",
         "America/New_York",
         {{"Hour", 1}, {"Minute", 30}},
         "2026-11-01T04:00:00Z",
         "2026-11-01T01:30:00-04:00"},
        {"New York midnight stays midnight",
         "America/New_York",
         {{"Hour", 0}, {"Minute", 0}},
         "2026-03-07T12:00:00-05:00",
         "2026-03-08T00:00:00-05:00"},
        {"Lord Howe forward half an hour",
         "Australia/Lord_Howe",
         {{"Hour", 2}, {"Minute", 15}},
         "2026-10-04T00:00:00+10:30",
         "2026-10-04T02:30:00+11:00"},
        {"Lord Howe back half an hour",
         "Australia/Lord_Howe",
         {{"Hour", 1}, {"Minute", 45}},
         "2026-04-05T00:00:00+11:00",
         "2026-04-05T01:45:00+11:00"},
    };
    // The search has an end, so an entry that cannot match gives nothing instead of looping. The
    // leap day rows put that limit between 365 days, from 1 March 2027 to 29 February 2028, which
    // is found, and 730 days, from 1 March 2026, which is not.
    for (const auto& c : cases) {
        auto zone = zoneOf(c.zone);
        // The result is strictly later than the given moment. A caller can therefore pass the last
        // covered time and not get it back: after 09:00:00 a 09:00 entry gives the next day. In
        // the autumn hour that occurs twice, this also skips the second 01:30 once the first has
        // passed.
        auto got = VelmorSchedule::next(c.entry, velmorScheduleAt(c.after), *zone);
        if (c.expected)
            EXPECT_EQ(got, velmorScheduleAt(c.expected)) << c.what;
        else
            EXPECT_FALSE(got) << c.what;
    }
}

TEST(VelmorSchedule, JobRules) {
    auto zone = zoneOf("Europe/London");
    const double after = velmorScheduleAt("2026-01-05T08:00:00Z");
    VelmorScheduledJob job;
    // The entries are neither sorted nor unique. After 08:00 the 07:00 entry only matches
    // tomorrow, so the earliest of the results is today's 09:00.
    job.calendar = {{{"Hour", 9}, {"Minute", 0}}, {{"Hour", 7}, {"Minute", 0}}, {{"Hour", 9}, {"Minute", 0}}};
    EXPECT_EQ(VelmorSchedule::next(job, after, *zone), velmorScheduleAt("2026-01-05T09:00:00Z"));
    job.interval = 3600;
    EXPECT_EQ(VelmorSchedule::next(job, after, *zone), after + 3600);
    job.interval = 0;  // falls through to the calendar
    EXPECT_EQ(VelmorSchedule::next(job, after, *zone), velmorScheduleAt("2026-01-05T09:00:00Z"));

    // With no fixed moment, interval or calendar, a job has no next time at all.
    VelmorScheduledJob none;
    EXPECT_FALSE(VelmorSchedule::next(none, after, *zone));

    VelmorScheduledJob once;
    once.at = "2026-01-05T10:00:00+01:00";
    once.interval = 60;  // `velmorScheduleAt` decides
    EXPECT_EQ(VelmorSchedule::next(once, after, *zone), velmorScheduleAt("2026-01-05T09:00:00Z"));
    // A one-shot covered at its own moment has nothing left, which keeps it from running twice.
    EXPECT_FALSE(VelmorSchedule::next(once, velmorScheduleAt("2026-01-05T09:00:00Z"), *zone));
    once.done = true;
    EXPECT_FALSE(VelmorSchedule::next(once, after, *zone));
    // Clears the flag again, so that the missing zone alone has to stop the job in the next check.
    once.done = false;
    once.at = "2026-01-05T10:00:00";  // no zone
    EXPECT_FALSE(VelmorSchedule::next(once, after, *zone));
}

TEST(VelmorSchedule, Words) {
    auto zone = zoneOf("Europe/London");
    const double now = velmorScheduleAt("2026-01-05T12:00:00Z");  // a Monday
    // Yesterday has no word of its own and shows as a plain weekday, "Sun 09:00". Six days ahead
    // (518400 s) is a Sunday again, so the date is added to tell the two apart. The hour is the
    // zone's own: 08:05 UTC in July reads 09:05 in London.
    struct Case {
        double date;
        const char* words;
    } cases[] = {
        {now + 600, "today 12:10"},
        {velmorScheduleAt("2026-01-06T09:00:00Z"), "tomorrow 09:00"},
        {velmorScheduleAt("2026-01-04T09:00:00Z"), "Sun 09:00"},
        {now + 3 * 86400, "Thu 12:00"},
        {now + 518400, "Sun 11 Jan 12:00"},
        {velmorScheduleAt("2026-07-01T08:05:00Z"), "Wed 1 Jul 09:05"},
    };
    for (const auto& c : cases) EXPECT_EQ(VelmorSchedule::words(c.date, now, *zone), c.words) << c.words;
}

}  // namespace
}  // namespace velmor
