/*
 * Checks how reminder jobs become dated notices: which jobs take part, which times a one-shot
 * moment, an interval or a calendar yields, how a limited number of places is dealt out between
 * jobs, and how the words are classified and shown. The scheduling tests work from one fixed
 * moment in the Berlin zone, so results do not hang on the machine's clock or zone. Whether a job
 * is on, and up to when it is covered, mostly reaches the code through callbacks, which the tests
 * answer from plain maps.
 */
#include "Velmor/reminders/VelmorReminderPlan.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>

#include "Velmor/schedule/VelmorSchedule.h"

namespace velmor {
namespace {

using Plan = VelmorReminderPlan;

// ICU hands over ownership of the new zone, hence the unique_ptr. An id it does not know yields a
// GMT-like unknown zone instead of null, so a misspelt id shows up as shifted times.
std::unique_ptr<icu::TimeZone> zone(const char* id = "Europe/Berlin") {
    return std::unique_ptr<icu::TimeZone>(icu::TimeZone::createTimeZone(id));
}

// Uses EXPECT because ASSERT cannot return from a function with a value. An unreadable text is
// recorded as a failure and the caller goes on with 0.
double at(const char* text) {
    auto moment = VelmorSchedule::date(text);
    EXPECT_TRUE(moment) << text;
    return moment.value_or(0);
}

// The job has no time of its own yet; each test adds `at`, `interval` or `calendar`.
VelmorScheduledJob reminder(std::string name, std::string text = "Stretch") {
    VelmorScheduledJob job;
    job.name = std::move(name);
    job.runs = "remind";
    job.text = std::move(text);
    return job;
}

// Both maps outlive a run, so a test can change one entry and run again with the rest unchanged.
struct World {
    std::map<std::string, bool> on;
    std::map<std::string, double> covered;

    std::vector<Plan::Occurrence> run(const std::vector<VelmorScheduledJob>& jobs, double now) {
        // emplace leaves an existing entry alone, so a job a test has switched off stays off; only
        // unknown names become on.
        for (const auto& job : jobs) on.emplace(job.name, true);
        auto tz = zone();
        return Plan::occurrences(
            jobs, [&](const std::string& n) { return on.count(n) && on[n]; },
            [&](const std::string& n) -> std::optional<double> {
                auto it = covered.find(n);
                return it == covered.end() ? std::nullopt : std::optional<double>(it->second);
            },
            now, *tz);
    }
};

// This is 09:30 UTC. The expected times below are worked out from it, so moving it means
// recomputing them.
const double kNow = at("2026-03-02T10:30:00+01:00");

// Each row changes one thing in a job that would otherwise yield hourly times, so an empty result
// can be put down to that change. A no-break space counts as blank like spaces and tabs do, but
// line breaks alone count as text.
TEST(VelmorReminderPlan, WhichJobsTakePart) {
    struct Case {
        const char* what;
        std::function<void(VelmorScheduledJob&, World&)> change;
        bool yields;
    } cases[] = {
        {"plain", [](auto&, auto&) {}, true},
        {"not a reminder", [](auto& j, auto&) { j.runs = "skill"; }, false},
        {"no on entry", [](auto& j, auto& w) { w.on[j.name] = false; }, false},
        {"done", [](auto& j, auto&) { j.done = true; }, false},
        {"done false", [](auto& j, auto&) { j.done = false; }, true},
        {"no text", [](auto& j, auto&) { j.text.reset(); }, false},
        {"spaces and tabs", [](auto& j, auto&) { j.text = " \t \u00A0"; }, false},
        {"only line breaks", [](auto& j, auto&) { j.text = "\n\n"; }, true},
    };
    for (const auto& c : cases) {
        World world;
        auto job = reminder("r");
        job.interval = 3600;
        world.on["r"] = true;
        c.change(job, world);
        world.on.emplace(job.name, true);
        auto tz = zone();
        auto got = Plan::occurrences(
            {job}, [&](const std::string& n) { return world.on[n]; },
            [](const std::string&) { return std::nullopt; }, kNow, *tz);
        EXPECT_EQ(!got.empty(), c.yields) << c.what;
        if (!got.empty()) {
            EXPECT_EQ(got.front().text, *job.text) << c.what << ": stored text kept untrimmed";
        }
    }
}

TEST(VelmorReminderPlan, DueReadsTheJobListAndItsState) {
    auto hourly = [](std::string name) {
        auto job = reminder(std::move(name));
        job.interval = 3600;
        return job;
    };
    VelmorScheduledJob skill = hourly("notes");
    skill.runs = "skill";
    const std::vector<VelmorScheduledJob> jobs = {hourly("tea"), hourly("-option"), hourly("off"), skill};
    VelmorScheduleState state;
    state.on = {{"tea", true}, {"-option", true}, {"off", false}, {"notes", true}};
    // An hourly job would otherwise start at kNow + 3600, so a first time beyond kNow + 7200 shows
    // that the covered moment was read from the state.
    state.covered = {{"tea", kNow + 7200}};
    auto tz = zone();
    const auto due = Plan::due(jobs, state, kNow, *tz);
    // Only "tea": a name the runner would read as an option, a job switched off and a job that is
    // no reminder take no part; the covered moment pushes the first time past it.
    ASSERT_FALSE(due.empty());
    for (const auto& o : due) EXPECT_EQ(o.job, "tea");
    EXPECT_GT(due.front().date, kNow + 7200);

    VelmorScheduledJob silent = reminder("silent");
    silent.text.reset();
    VelmorScheduledJob titled = reminder("tea", "Drink some tea");
    titled.title = "Tea";
    // The skill job carries text too, so its missing result below comes from its kind, while
    // "silent" is a reminder that fails for want of text.
    const std::vector<VelmorScheduledJob> list = {skill, silent, titled};
    EXPECT_EQ(Plan::jobWords(list, "tea"),
              std::make_pair(std::string("Drink some tea"), std::optional<std::string>("Tea")));
    EXPECT_EQ(Plan::jobWords(list, "silent"), std::nullopt);
    EXPECT_EQ(Plan::jobWords(list, "notes"), std::nullopt);
    EXPECT_EQ(Plan::jobWords(list, "missing"), std::nullopt);
}

// A one-shot yields one time or none, and the seven-day limit of the interval series does not
// apply: 30 days ahead still counts.
TEST(VelmorReminderPlan, OneShotTimes) {
    struct Case {
        const char* at;
        std::optional<double> covered;
        std::optional<double> want;
    } cases[] = {
        {"2026-03-01T09:30:00Z", std::nullopt, std::nullopt},                          // past
        {"2026-04-01T09:30:00Z", std::nullopt, at("2026-04-01T09:30:00Z")},            // 30 days ahead
        {"2026-03-02T11:00+01:00", std::nullopt, at("2026-03-02T11:00:00+01:00")},     // no seconds
        {"2026-03-02T11:00:00+01:00", at("2026-03-02T12:00:00+01:00"), std::nullopt},  // before covered
        {"tomorrow", std::nullopt, std::nullopt},                                      // unreadable
        {"2026-03-02T11:00:00.5Z", std::nullopt, std::nullopt},                        // fraction
    };
    for (const auto& c : cases) {
        World world;
        auto job = reminder("once");
        job.at = c.at;
        // A 60-second interval would give many times, so one result, or none for an unreadable
        // `at`, shows there is no falling back to the interval.
        job.interval = 60;  // `at` wins
        if (c.covered) world.covered["once"] = *c.covered;
        auto got = world.run({job}, kNow);
        if (c.want) {
            ASSERT_EQ(got.size(), 1u) << c.at;
            EXPECT_EQ(got[0].date, *c.want) << c.at;
        } else {
            EXPECT_TRUE(got.empty()) << c.at;
        }
    }
}

TEST(VelmorReminderPlan, IntervalSeriesAnchorsAndStops) {
    World world;
    auto job = reminder("hourly");
    job.interval = 3600;
    auto got = world.run({job}, kNow);
    // The count stops the series here, not the horizon: 64 hourly steps end after 64 hours, well
    // within the week.
    ASSERT_EQ(got.size(), 64u);
    EXPECT_EQ(got.front().date, kNow + 3600);
    EXPECT_EQ(got.back().date, kNow + 64 * 3600);

    // Steps are counted from the covered moment, so 10:00 plus an hour gives 11:00 instead of the
    // 11:30 that counting from now would give.
    world.covered["hourly"] = at("2026-03-02T10:00:00+01:00");
    got = world.run({job}, kNow);
    EXPECT_EQ(got.front().date, at("2026-03-02T11:00:00+01:00"));

    // Covered long ago: anchored an interval before now; a candidate equal to now is passed over.
    world.covered["hourly"] = at("2026-03-02T08:00:00+01:00");
    got = world.run({job}, kNow);
    EXPECT_EQ(got.front().date, at("2026-03-02T11:30:00+01:00"));

    // A week holds fewer than 64 daily times; the horizon includes exactly seven days.
    auto daily = reminder("daily");
    daily.interval = 86400;
    got = World{}.run({daily}, kNow);
    ASSERT_EQ(got.size(), 7u);
    EXPECT_EQ(got.back().date, kNow + 7 * 86400);
}

// A missing, zero or negative interval leaves the calendar in charge. At 10:30 the 09:00 entry has
// passed for today, so the 17:00 entry comes first.
TEST(VelmorReminderPlan, CalendarEntriesAndNonPositiveIntervals) {
    auto job = reminder("nine");
    job.calendar =
        std::vector<VelmorScheduledJob::CalendarEntry>{{{"Hour", 9}, {"Minute", 0}}, {{"Hour", 17}}};
    for (std::optional<std::int64_t> interval :
         {std::optional<std::int64_t>(), std::optional<std::int64_t>(0), std::optional<std::int64_t>(-5)}) {
        job.interval = interval;
        auto got = World{}.run({job}, kNow);
        ASSERT_FALSE(got.empty());
        EXPECT_EQ(got[0].date, at("2026-03-02T17:00:00+01:00"));
        EXPECT_EQ(got[1].date, at("2026-03-02T17:01:00+01:00"));  // "Hour" alone matches every minute
    }
    // No year has a 31 February, so the search must end by itself and return nothing.
    auto never = reminder("never");
    never.calendar = std::vector<VelmorScheduledJob::CalendarEntry>{{{"Month", 2}, {"Day", 31}}};
    EXPECT_TRUE(World{}.run({never}, kNow).empty());
}

TEST(VelmorReminderPlan, DealsEveryJobItsNextTimeFirst) {
    // 70 daily jobs: the earliest of each, 64 of them, ties by name, no second time of any.
    std::vector<VelmorScheduledJob> jobs;
    for (int i = 0; i < 70; ++i) {
        char name[8];
        std::snprintf(name, sizeof name, "j%02d", i);
        auto job = reminder(name);
        // Even numbers fall at 08:00 and odd ones at 09:00, both already past today. The 64 places
        // take all 35 even jobs and the first 29 odd ones, j01 to j57. Cutting by list order would
        // have dropped j68 instead.
        job.calendar = std::vector<VelmorScheduledJob::CalendarEntry>{{{"Hour", 8 + i % 2}, {"Minute", 0}}};
        jobs.push_back(job);
    }
    auto got = World{}.run(jobs, kNow);
    ASSERT_EQ(got.size(), 64u);
    std::set<std::string> names;
    for (const auto& o : got) names.insert(o.job);
    EXPECT_EQ(names.size(), 64u);
    EXPECT_EQ(got.front().job, "j00");  // 08:00 tomorrow, first by name
    EXPECT_EQ(names.count("j68"), 1u);  // all 35 even ones at 08:00 come before the odd ones
    EXPECT_EQ(names.count("j69"), 0u);

    // Three lists of 30: 22 passes; only the first list gets its 22nd.
    std::vector<std::vector<Plan::Occurrence>> lists(3);
    for (int j = 0; j < 3; ++j)
        for (int k = 0; k < 30; ++k)
            lists[j].push_back({"job" + std::to_string(j), "t", 100.0 * k + (2 - j), {}});
    auto dealt = Plan::deal(lists);
    ASSERT_EQ(dealt.size(), 64u);
    std::map<std::string, int> per;
    for (const auto& o : dealt) per[o.job]++;
    EXPECT_EQ(per["job0"], 22);
    EXPECT_EQ(per["job1"], 21);
    EXPECT_EQ(per["job2"], 21);
    EXPECT_TRUE(std::is_sorted(dealt.begin(), dealt.end(), [](auto& a, auto& b) { return a.date < b.date; }));
}

// The rows fit a share of the second text's distinct words found in the first: two of three is
// enough, one of two is not. Counting the repeated "water" twice would give two of three and turn
// that row true. Case, accents, punctuation and order do not matter, and a second text with
// nothing to count, like the empty one, is a copy.
TEST(VelmorReminderPlan, NearCopyCountsWordsOfTheSecondText) {
    struct Case {
        const char* a;
        const char* of;
        bool want;
    } cases[] = {
        {"Call Mom", "call mom please", true},
        {"Call", "Call Mom", false},
        {"x", "to the", true},
        {"water", "water water plants", false},
        {"Café", "CAFE!", true},
        {"Zahnarzt, Termin", "termin zahnarzt", true},
        {"", "", true},
    };
    for (const auto& c : cases) EXPECT_EQ(Plan::nearCopy(c.a, c.of), c.want) << c.a << " | " << c.of;
}

// Water wins when both kinds of word appear, and Letter is what remains when nothing matches.
// Matching works inside words, so "breakfast" and "Interest rates" give Rest, yet "rest" at the
// very end of a text does not.
TEST(VelmorReminderPlan, MomentForWords) {
    struct Case {
        const char* text;
        VelmorMoment want;
    } cases[] = {
        {"Drink water and take a break", VelmorMoment::Water},
        {"Have breakfast", VelmorMoment::Rest},
        {"Time to rest", VelmorMoment::Letter},
        {"Interest rates", VelmorMoment::Rest},
        {"HYDRATE", VelmorMoment::Water},
        {"\u0627\u0634\u0631\u0628 \u0645\u0627\u0621", VelmorMoment::Water},
        {"\u0627\u0633\u062A\u0631\u0627\u062D\u0629", VelmorMoment::Rest},
        {"Send the invoice", VelmorMoment::Letter},
    };
    for (const auto& c : cases) EXPECT_EQ(Plan::moment(c.text), c.want) << c.text;
}

// The same UTC time reads an hour later in July because Berlin is then on summer time. A title
// that is blank or close to the text gives way to the heading "Reminder"; in the second case the
// trimmed title becomes the body. Otherwise the title heads the notice and the text is quoted with
// its spaces intact.
TEST(VelmorReminderPlan, MissedLabelAndNoticeTexts) {
    EXPECT_EQ(Plan::missedLabel(at("2026-03-02T08:05:00Z"), *zone()), "missed at 09:05");
    EXPECT_EQ(Plan::missedLabel(at("2026-07-02T08:05:00Z"), *zone()), "missed at 10:05");

    struct Case {
        std::optional<std::string> title;
        const char* text;
        Plan::Notice want;
    } cases[] = {
        {std::nullopt, "Stretch", {"Reminder", "Stretch"}},
        {"  \n", "Stretch", {"Reminder", "Stretch"}},
        {"  Call Mom ", "call mom", {"Reminder", "Call Mom"}},
        {"Dentist", "Book the check-up", {"Dentist", "you wrote \u201CBook the check-up\u201D"}},
        {"Dentist", " spaced ", {"Dentist", "you wrote \u201C spaced \u201D"}},
    };
    for (const auto& c : cases) EXPECT_EQ(Plan::notice(c.title, c.text), c.want) << c.text;
}

}  // namespace
}  // namespace velmor
