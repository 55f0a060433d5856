/*
 * Runs the scheduler against a simulated world and checks which runner calls it makes, and when. A
 * test fills the job table, launches and starts a scheduler, then moves time on; list reads, job
 * runs and retries happen inside those advances, so nothing may be expected before enough time has
 * passed. What is due depends on the wall clock and on the covered moments in the settings, which
 * outlive a scheduler and make restarts testable. Later tests cover cost and next-run questions,
 * changed times written to the job file, and the run log.
 */
#include "Velmor/schedule/VelmorScheduler.h"

#include <gtest/gtest.h>

#include <fstream>
#include <random>

#include "Velmor/schedule/VelmorSchedule.h"
#include "Velmor/schedule/VelmorScheduledList.h"
#include "tests/app/schedule/ScheduleWorld.h"

namespace velmor {
namespace {

using test::ScheduleWorld;
using Words = std::vector<std::string>;

// Throws on a text that does not parse, so a bad start date ends the test at once.
double velmorSchedulerAt(const char* text) {
    return VelmorSchedule::date(text).value();
}

// The words of a list read, counted in several tests to see how often the scheduler asks the
// runner.
const Words kList{"scheduled", "list", "--json"};

TEST(VelmorScheduler, ANightAsleepRunsAnHourlyJobOnceOnWake) {
    ScheduleWorld world(velmorSchedulerAt("2026-01-05T22:00:00Z"));
    world.jobs = {test::hourly("tidy")};
    // The world owns the scheduler and launch() drops the one before, so this reference is dead
    // after a second launch. Tests that restart go through world.scheduler instead.
    auto& scheduler = world.launch();
    scheduler.start();
    // A list read takes one second in this world, so five are enough for the first list to arrive.
    world.advance(5);
    EXPECT_TRUE(scheduler.loaded());
    EXPECT_TRUE(world.jobRuns("tidy").empty());  // new jobs count from now

    // Eight hourly times pass while the monotonic clock stands still, so a timer on that clock
    // alone would notice none of them.
    world.suspend(8 * 3600);
    scheduler.wake();
    world.advance(5 * 60);
    auto runs = world.jobRuns("tidy");
    ASSERT_EQ(runs.size(), 1u);
    // The covered moment is the start of the run and not the due time it answered. With the first
    // missed time stored instead, the other missed hours would still be due and would run one
    // after another.
    EXPECT_EQ(scheduler.state().covered.at("tidy"), runs[0].wallAt);
    EXPECT_EQ(scheduler.lines().at("tidy"), "worked on tidy");
    ASSERT_TRUE(scheduler.ended());
    EXPECT_TRUE(scheduler.ended()->ok);
    // Then back on its hour.
    world.advance(3600);
    EXPECT_EQ(world.jobRuns("tidy").size(), 2u);
}

TEST(VelmorScheduler, ACoveredRunIsNeverRepeatedAfterACrashNorLostWhenItCannotStart) {
    ScheduleWorld world(velmorSchedulerAt("2026-01-05T09:00:00Z"));
    world.jobs = {test::hourly("tidy")};
    world.jobSeconds = 600;
    world.launch().start();
    // A new job counts from the first list read, one second after the start, so it is due after
    // about 3601 s. Five seconds more leave the 600 s run still going when the scheduler is
    // replaced.
    world.advance(3601 + 5);
    ASSERT_EQ(world.jobRuns("tidy").size(), 1u);
    // The application dies mid-run and comes back: the run it had started is not run again.
    world.launch().start();
    // The covered moment has to be saved when the run starts. If it were saved only at the end,
    // the new scheduler would read the old one from the settings and start the job again.
    world.advance(60);
    EXPECT_EQ(world.jobRuns("tidy").size(), 1u);

    // The next due run cannot start: it stays due and runs once the runner works again.
    world.refuseStart = [](const test::RunnerCall& call) { return call.args[0] == "job"; };
    world.advance(3600);
    EXPECT_EQ(world.jobRuns("tidy").size(), 1u);
    EXPECT_EQ(world.scheduler->lines().at("tidy"), "The helper is not installed.");
    world.refuseStart = nullptr;
    world.advance(120);
    EXPECT_EQ(world.jobRuns("tidy").size(), 2u);
    // Long enough for the 600 s run to end, and still short of the next hour, so any further run
    // would be a repeat.
    world.advance(700);
    EXPECT_EQ(world.jobRuns("tidy").size(), 2u);
}

TEST(VelmorScheduler, ThenChainsRunEachJobOnce) {
    ScheduleWorld world(velmorSchedulerAt("2026-01-05T09:00:00Z"));
    // Three shapes of chain: a and b point at each other, self points at itself, and d points at a
    // job that is off. Without a stop at jobs the chain has already run, the first two would go on
    // for ever.
    auto a = test::hourly("a");
    a["then"] = "b";
    auto b = test::hourly("b");
    b["then"] = "a";
    auto self = test::hourly("self");
    self["then"] = "self";
    auto off = test::hourly("c", false);
    auto d = test::hourly("d");
    d["then"] = "c";
    world.jobs = {a, b, self, off, d};
    auto& scheduler = world.launch();
    scheduler.start();
    world.advance(5);
    scheduler.runNow("a");
    scheduler.runNow("self");
    scheduler.runNow("d");
    // The whole test stays under an hour after the first list read, so no job comes due by itself
    // and each run seen here was asked for or chained.
    world.advance(600);
    EXPECT_EQ(world.jobRuns("a").size(), 1u);
    EXPECT_EQ(world.jobRuns("b").size(), 1u);
    EXPECT_EQ(world.jobRuns("self").size(), 1u);
    EXPECT_TRUE(world.jobRuns("c").empty());  // a switched-off `then` is not chained
    // The chained job ran straight after its parent, ahead of jobs queued before it.
    std::vector<std::string> order;
    for (const auto& call : world.calls)
        if (call.args[0] == "job") order.push_back(call.args[1]);
    EXPECT_EQ(order, (std::vector<std::string>{"a", "b", "self", "d"}));

    // A failed run chains nothing.
    world.jobStatus = 1;
    scheduler.runNow("a");
    world.advance(600);
    EXPECT_EQ(world.jobRuns("b").size(), 1u);
}

TEST(VelmorScheduler, ReadsAskedDuringAReadAreMergedIntoOne) {
    ScheduleWorld world(velmorSchedulerAt("2026-01-05T09:00:00Z"));
    world.jobs = {test::hourly("tidy")};
    auto& scheduler = world.launch();
    std::vector<int> done;
    // The first request starts a read at once. The two made while it is under way share a single
    // second read, because the answer on its way may be older than the change they ask about. Each
    // caller is still told, in the order of asking.
    scheduler.reload(false, [&] { done.push_back(1); });
    scheduler.reload(false, [&] { done.push_back(2); });
    scheduler.reload(true, [&] { done.push_back(3); });
    // Half a second is less than the one second a read takes, so the first is still running and
    // the merged one has not begun.
    world.advance(0.5);
    EXPECT_EQ(world.count(kList), 1);
    world.advance(5);
    EXPECT_EQ(world.count(kList), 2);
    EXPECT_EQ(done, (std::vector<int>{1, 2, 3}));

    // A read that never ends is replaced after 61 s, and its runner is ended; its late answer would
    // be ignored.
    world.listHangs = true;
    scheduler.reload(false, [&] { done.push_back(4); });
    // Holding the shared handle keeps it alive after the scheduler has let go of it, so it can be
    // asked later whether it was told to stop.
    const auto hung = world.handles.back();
    world.advance(61.5);
    // Two reads from above, the hung one and its replacement make four. The replacement hangs as
    // well, but it is only about half a second old and must not be stopped yet.
    EXPECT_EQ(world.count(kList), 4);
    EXPECT_TRUE(hung->stopAsked());
    EXPECT_FALSE(world.handles.back()->stopAsked());
    EXPECT_NE(std::find(world.logLines.begin(), world.logLines.end(),
                        "Velmor scheduled: a list read has run over a minute; reading again"),
              world.logLines.end());
}

TEST(VelmorScheduler, AListThatCannotBeReadKeepsTheLastGoodOne) {
    ScheduleWorld world(velmorSchedulerAt("2026-01-05T09:00:00Z"));
    world.jobs = {test::hourly("tidy")};
    auto& scheduler = world.launch();
    scheduler.start();
    world.advance(5);
    ASSERT_EQ(scheduler.jobs().size(), 1u);
    // A job with only a name makes the whole reply unreadable, so this is a failed read and not a
    // list with one poor entry.
    world.jobs = {nlohmann::json{{"name", "broken"}}};
    scheduler.reload(false);
    world.advance(5);
    EXPECT_EQ(scheduler.jobs().size(), 1u);
    EXPECT_EQ(scheduler.problem(), "Could not read the job list. Try again in a moment.");

    // The runner's refusal reaches the person as its sentence, without the runner's own word for it.
    world.listRefused = "Choose your Velmor folder first (Settings, or Getting started).";
    scheduler.reload(false);
    world.advance(5);
    EXPECT_EQ(scheduler.problem(), "Choose your Velmor folder first (Settings, or Getting started).");
    world.listRefused.reset();

    world.installed = false;
    // This drops the scheduler that the reference above points to, so the checks use
    // world.scheduler. No time is advanced: the missing helper must be reported by start() itself.
    world.launch().start();
    EXPECT_EQ(world.scheduler->problem(), "Scheduled needs Velmor's helper. Install it in Getting started.");
    EXPECT_TRUE(world.scheduler->loaded());
}

TEST(VelmorScheduler, APassedReminderRunsOnceReachesTheReminderAndIsSwitchedOff) {
    ScheduleWorld world(velmorSchedulerAt("2026-01-05T09:00:00Z"));
    // The moment is half an hour before the start. A new one-shot in the past is covered to one
    // second before its time, so it is due as soon as the list is read.
    world.jobs = {nlohmann::json{{"name", "call-bank"},
                                 {"description", "d"},
                                 {"when", "once"},
                                 {"runs", "remind"},
                                 {"on", true},
                                 {"text", "call the bank"},
                                 {"at", "2026-01-05T08:30:00Z"}}};
    auto& scheduler = world.launch();
    scheduler.start();
    world.advance(120);
    EXPECT_EQ(world.jobRuns("call-bank").size(), 1u);
    ASSERT_EQ(world.reminded.size(), 1u);
    // The reminder carries the time it was meant for, 08:30, and not the time it ran, so the
    // person can see that it is late.
    EXPECT_EQ(world.reminded[0].second, velmorSchedulerAt("2026-01-05T08:30:00Z"));
    EXPECT_EQ(world.count({"scheduled", "off", "call-bank"}), 1);
    EXPECT_FALSE(scheduler.isOn("call-bank"));
    // A full day on, neither the passed moment nor the switched-off job leads to another run.
    world.advance(86400);
    EXPECT_EQ(world.jobRuns("call-bank").size(), 1u);
}

TEST(VelmorScheduler, RunNowOnAReminderShowsItAsAtItsTimeAndOtherJobsOnlyRun) {
    ScheduleWorld world(velmorSchedulerAt("2026-01-05T09:00:00Z"));
    world.jobs = {nlohmann::json{{"name", "stretch"},
                                 {"description", "d"},
                                 {"when", "once"},
                                 {"runs", "remind"},
                                 {"on", true},
                                 {"text", "stand up and stretch"},
                                 {"at", "2026-01-05T17:00:00Z"}},
                  test::hourly("tidy")};
    auto& scheduler = world.launch();
    scheduler.start();
    world.advance(5);
    ASSERT_TRUE(world.reminded.empty());
    const double pressed = world.wall();
    scheduler.runNow("stretch");
    // No time has been advanced since the press, so the reminder must be shown inside runNow() and
    // not after the runner's job has ended. It carries the time of the press, because its own
    // time, 17:00, is still ahead.
    ASSERT_EQ(world.reminded.size(), 1u);
    EXPECT_EQ(world.reminded[0].first, "stretch");
    EXPECT_NEAR(world.reminded[0].second, pressed, 1.0);
    world.advance(60);
    EXPECT_EQ(world.jobRuns("stretch").size(), 1u);
    // Pressed again while it still waits or runs: nothing new.
    scheduler.runNow("tidy");
    world.advance(60);
    EXPECT_EQ(world.reminded.size(), 1u);
}

TEST(VelmorScheduler, AWaitingQueueBacksOffAndNamesNeverBecomeOptions) {
    ScheduleWorld world(velmorSchedulerAt("2026-01-05T09:00:00Z"));
    // A name that starts with a dash would reach the runner's command line looking like an option,
    // so no call may contain it, whether the job is due or named in a request.
    world.jobs = {test::hourly("tidy"), test::hourly("-rf")};
    // In this state the list can still be read but jobs do not run, so the due job waits in the
    // queue and the runner is asked again and again.
    world.runnerState = VelmorHelperState::Kind::NeedsUpdate;
    auto& scheduler = world.launch();
    scheduler.start();
    world.advance(3605);
    const int before = world.count(kList);
    world.advance(1800);
    // Without backing off, a read every 2 s would be 900 reads.
    EXPECT_LT(world.count(kList) - before, 40);
    EXPECT_TRUE(world.jobRuns("tidy").empty());
    world.runnerState = VelmorHelperState::Kind::Ready;
    // The pause between tries has a limit: after half an hour of waiting, the next try must still
    // come within two minutes.
    world.advance(120);
    EXPECT_EQ(world.jobRuns("tidy").size(), 1u);
    for (const auto& call : world.calls)
        for (const auto& word : call.args) EXPECT_NE(word, "-rf");
    scheduler.remove("-rf");
    scheduler.setOn("-rf", false);
    scheduler.loadLog("-rf");
    for (const auto& call : world.calls)
        for (const auto& word : call.args) EXPECT_NE(word, "-rf");
}

// A due job the runner refuses because another run holds the folder has not run: it stays due,
// is tried again less often each time, and runs once the folder is free.
TEST(VelmorScheduler, AJobRefusedForAHeldFolderRunsOnceTheFolderIsFree) {
    ScheduleWorld world(velmorSchedulerAt("2026-01-05T09:00:00Z"));
    world.jobs = {test::hourly("tidy")};
    bool held = true;
    // The function holds a reference to held, so setting it to false further down frees the folder
    // in the middle of the test.
    world.folderHeld = [&held](const std::string&) { return held; };
    auto& scheduler = world.launch();
    scheduler.start();
    world.advance(3605);
    // A run refused for the folder did start the runner, so it appears in jobRuns(), unlike one
    // that could not start at all.
    ASSERT_FALSE(world.jobRuns("tidy").empty());
    world.advance(1800);
    // Without backing off, a try every 2 s would be some 900 runner starts.
    EXPECT_LT(world.jobRuns("tidy").size(), 40u);
    EXPECT_NE(scheduler.lines().at("tidy").find("holds the Velmor folder"), std::string::npos)
        << scheduler.lines().at("tidy");
    // Counts finished runs by their log line, since jobRuns() also holds the refused tries and
    // cannot show whether the job was really done.
    const auto ran = [&world] {
        return std::count_if(world.logLines.begin(), world.logLines.end(), [](const std::string& l) {
            return l.find("tidy ended, exit 0") != std::string::npos;
        });
    };
    EXPECT_EQ(ran(), 0);
    held = false;
    world.advance(120);
    EXPECT_EQ(ran(), 1) << "the refused due run never ran";
    // The covered moment moves with the run that got through, so the next one is due an hour after
    // that and lies outside these 1800 s.
    world.advance(1800);
    EXPECT_EQ(ran(), 1) << "the due run ran twice";
}

TEST(VelmorScheduler, SwitchingAndRemoving) {
    ScheduleWorld world(velmorSchedulerAt("2026-01-05T09:00:00Z"));
    world.jobs = {test::hourly("tidy")};
    auto& scheduler = world.launch();
    scheduler.start();
    world.advance(5);
    // Removing a job that is on is turned down in the scheduler itself: it leaves a sentence for
    // the person and makes no call to the runner.
    scheduler.remove("tidy");
    EXPECT_EQ(scheduler.lines().at("tidy"), "Switch it off first, then remove it.");
    EXPECT_EQ(world.count({"scheduled", "remove"}), 0);
    scheduler.setOn("tidy", false);
    world.advance(3 * 3600);  // times while off are not run when it comes back on
    scheduler.setOn("tidy", true);
    // Three hourly times passed while the job was off. Coming back on counts from that moment, so
    // the next run is an hour away and this minute stays empty.
    world.advance(60);
    EXPECT_TRUE(world.jobRuns("tidy").empty());
    EXPECT_EQ(world.count({"scheduled", "off", "tidy"}), 1);
    EXPECT_EQ(world.count({"scheduled", "on", "tidy"}), 1);

    // Picks the line worth showing to a person and passes over the runner's own lines, JSON and
    // blanks. When nothing else is left the result is empty.
    EXPECT_EQ(VelmorScheduler::said({"did it", "velmor-runner: RESULT {}", "{\"x\":1}", "  "}), "did it");
    EXPECT_FALSE(VelmorScheduler::said({"velmor-runner: x", " \t"}));
}

TEST(VelmorScheduler, OnlyARealChangeOfTheJobFileReadsTheList) {
    ScheduleWorld world(velmorSchedulerAt("2026-01-05T09:00:00Z"));
    // The scheduler looks for jobs.json in this folder, and it has to be set before start() for
    // the watch to cover it.
    world.dataFolder = world.temp.path();
    const std::string file = world.temp.path() + "/jobs.json";
    world.jobs = {test::hourly("tidy")};
    auto& scheduler = world.launch();
    scheduler.start();
    world.advance(5);
    // Two paths are watched even though jobs.json does not exist yet. Watching the folder is what
    // lets the scheduler notice the file when it appears.
    ASSERT_EQ(world.watch->paths.size(), 2u);
    const int reads = world.count(kList);

    world.watch->fire(world.temp.path());  // another file of the folder
    world.advance(1);
    EXPECT_EQ(world.count(kList), reads);

    // The stream is a temporary that closes at the end of this statement, so the file is complete
    // on disk before the watch fires.
    std::ofstream(file) << "{}";  // jobs.json appears
    world.watch->fire(world.temp.path());
    world.watch->fire(world.temp.path());
    world.advance(1);
    EXPECT_EQ(world.count(kList), reads + 1);  // a burst ends in one read
    world.advance(5);
    // An event for the file itself is enough for a read, while one for the folder also needs
    // jobs.json to have changed.
    world.watch->fire(file);
    world.advance(1);
    EXPECT_EQ(world.count(kList), reads + 2);
}

// Thirty days of a day-long trace in three zones across both summer-time changes, with random
// suspends, restarts that re-read the settings file, runs that cannot start and runs that are
// killed: every due time is covered by exactly one run start, a wake never runs a job twice, and
// nothing due is lost.
TEST(VelmorScheduler, ThirtyDayTraces) {
    // Each start lies 15 days before a clock change, so the change falls in the middle of the
    // thirty days.
    struct Zone {
        const char* id;
        const char* spring;  // a start 15 days before a change
        const char* autumn;
    } zones[] = {
        {"Europe/London", "2026-03-14T12:00:00Z", "2026-10-10T12:00:00Z"},
        {"America/New_York", "2026-02-21T12:00:00Z", "2026-10-17T12:00:00Z"},
        {"Australia/Lord_Howe", "2026-09-19T12:00:00Z", "2026-03-21T12:00:00Z"},
    };
    for (const auto& zone : zones) {
        for (const char* start : {zone.spring, zone.autumn}) {
            SCOPED_TRACE(std::string(zone.id) + " from " + start);
            ScheduleWorld world(velmorSchedulerAt(start), zone.id);
            // In New York 02:30 does not exist on the spring day, so the daily job has to move to
            // the next valid time there.
            auto daily = nlohmann::json{{"name", "morning"}, {"description", "d"},
                                        {"when", "w"},       {"runs", "skill"},
                                        {"on", true},        {"calendar", {{{"Hour", 2}, {"Minute", 30}}}}};
            // The clock changes fall on Sundays, and 01:45 occurs twice in all three zones in
            // autumn. In London it is also skipped in spring. The job must still run once for that
            // day.
            auto weekly = nlohmann::json{
                {"name", "weekly"}, {"description", "d"},
                {"when", "w"},      {"runs", "skill"},
                {"on", true},       {"calendar", {{{"Weekday", 0}, {"Hour", 1}, {"Minute", 45}}}}};
            world.jobs = {daily, weekly, test::hourly("hourly")};
            // A fixed seed makes a failing trace repeat on the same library. The refusals below
            // draw from the same generator, so one start attempt more or less changes the rest of
            // the trace.
            std::mt19937 random(42);
            std::uniform_real_distribution<double> unit(0, 1);
            world.refuseStart = [&](const test::RunnerCall& call) {
                return call.args[0] == "job" && unit(random) < 0.05;
            };
            std::vector<double> wakes;
            world.launch().start();
            const double end = velmorSchedulerAt(start) + 30 * 86400;
            // The end is measured on the wall clock, because suspends move that one on and leave
            // the monotonic clock behind.
            while (world.wall() < end) {
                double roll = unit(random);
                // In about one step of ten the jobs end in failure. That must not cause a rerun,
                // since a run covers its due times from its start.
                world.jobStatus = unit(random) < 0.1 ? 137 : 0;
                if (roll < 0.03) {
                    // A sleep lasts from ten minutes to nine hours and ten minutes, so it can
                    // swallow several hourly times at once.
                    world.suspend(600 + unit(random) * 9 * 3600);
                    wakes.push_back(world.wall());
                    world.scheduler->wake();
                } else if (roll < 0.05) {
                    world.launch().start();  // a restart, mid-run or not
                    wakes.push_back(world.wall());
                }
                world.advance(300 + unit(random) * 3000);
            }
            // Two quiet hours with no sleep or restart give a run that is still due or was refused
            // time to get through before the checks.
            world.advance(2 * 3600);
            auto zoneObj = std::unique_ptr<icu::TimeZone>(icu::TimeZone::createTimeZone(zone.id));
            for (const char* name : {"morning", "weekly", "hourly"}) {
                SCOPED_TRACE(name);
                VelmorScheduledJob job;
                for (const auto& j : world.jobs)
                    if (j["name"] == name)
                        job = *VelmorScheduledList::parse(nlohmann::json{{"jobs", {j}}}.dump())->jobs.begin();
                auto runs = world.jobRuns(name);
                ASSERT_FALSE(runs.empty());
                // Replays the rule independently of the scheduler's own state: from the last
                // covered moment, the next due time must lie at or before the following start,
                // which then becomes the covered moment. A spare run would find its next due time
                // still ahead.
                double covered = velmorSchedulerAt(start);
                for (const auto& run : runs) {
                    // Each start covers velmorSchedulerAt least one due time since the one before: no spare
                    // run.
                    auto due = VelmorSchedule::next(job, covered, *zoneObj);
                    ASSERT_TRUE(due);
                    EXPECT_LE(*due, run.wallAt);
                    covered = run.wallAt;
                }
                // Nothing due is left behind (the last run may be a few seconds after the end).
                auto next = VelmorSchedule::next(job, covered, *zoneObj);
                // The 60 s allow for a time that came due just before the end and whose run has
                // not started yet.
                EXPECT_TRUE(!next || *next > world.wall() - 60);
                // At most one start per job between two wakes that are seconds apart.
                for (std::size_t i = 1; i < runs.size(); ++i)
                    EXPECT_GT(runs[i].wallAt - runs[i - 1].wallAt, 30) << runs[i].wallAt;
            }
        }
    }
}

}  // namespace
}  // namespace velmor

namespace velmor {
namespace {

TEST(VelmorSchedulerQueries, NextRunsFailuresAndCosts) {
    test::ScheduleWorld world(VelmorSchedule::date("2026-01-05T09:00:00Z").value());
    const double now = world.wall();
    auto skill = nlohmann::json{
        {"name", "review"}, {"description", "d"},
        {"when", "w"},      {"runs", "skill"},
        {"on", true},       {"calendar", {{{"Hour", 9}, {"Minute", 0}}, {{"Weekday", 1}, {"Hour", 10}}}}};
    auto parent = test::hourly("parent");
    parent["then"] = "review";
    parent["runs"] = "script";
    parent["cost_usd"] = 0.05;
    // Two jobs that start each other. Following parents to find a next run or a daily count has to
    // stop when it comes back to a job already visited.
    auto ringA = test::hourly("ringA", true);
    ringA["then"] = "ringB";
    auto ringB = test::hourly("ringB", true);
    ringB["then"] = "ringA";
    // Failures count for one day: this one is 23:59:59 old and is reported although the job is
    // off, while the next is exactly 24 hours old and is left out. A last run that cannot be read
    // as a date is left out too.
    auto failed = test::hourly("failed", false);
    failed["exit"] = 2;
    failed["last_run"] = "2026-01-04T09:00:01Z";
    auto old = test::hourly("old", false);
    old["exit"] = 2;
    old["last_run"] = "2026-01-04T09:00:00Z";
    auto unreadable = test::hourly("unreadable", false);
    unreadable["exit"] = 1;
    unreadable["last_run"] = "yesterday";
    auto free = test::hourly("free");
    // The capital letter must not matter: the job uses no model and adds nothing to the estimate.
    free["uses_model"] = "No";
    world.jobs = {skill, parent, ringA, ringB, failed, old, unreadable, free};
    auto& scheduler = world.launch();
    scheduler.start();
    world.advance(2);

    const auto* review = scheduler.job("review");
    ASSERT_TRUE(review);
    // Its own next time is tomorrow 09:00; its parent's is an hour after the read.
    EXPECT_NEAR(*scheduler.nextRun(*review, now), now + 3600, 5);
    EXPECT_TRUE(scheduler.nextRun(*scheduler.job("ringA"), now));  // a ring ends
    EXPECT_FALSE(scheduler.nextRun(*scheduler.job("failed"), now));

    auto failures = scheduler.recentFailures(now);
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_EQ(failures[0].name, "failed");

    // One run for 09:00 each day, a seventh for the Monday entry and one for the parent. The
    // parent adds just one, although it runs hourly itself.
    EXPECT_NEAR(scheduler.runsPerDay(*review), 1 + 1.0 / 7 + 1, 1e-9);  // its parent adds one
    // review: (1 + 1/7 + 1) × 0.7; parent, not a skill: 0.2 once; rings: hourly skills velmorSchedulerAt 24 ×
    // 0.7 plus one each from the other; free: nothing.
    const double expected = (1 + 1.0 / 7 + 1) * 0.7 + 0.2 + 2 * (24 + 1) * 0.7;
    EXPECT_NEAR(scheduler.dayEstimate(), expected, 1e-9);
}

}  // namespace
}  // namespace velmor

namespace velmor {
namespace {

using VelmorSchedulerEntry = VelmorScheduledJob::CalendarEntry;

// A world whose scheduler has already started and read its list, for tests that change a job's
// time. The data folder is set before the launch, because it says where jobs.json is, and the two
// seconds at the end cover the first read.
struct OverrideWorld : test::ScheduleWorld {
    OverrideWorld() : ScheduleWorld(VelmorSchedule::date("2026-01-05T09:00:00Z").value()) {
        dataFolder = temp.path();
        auto weekly = nlohmann::json{
            {"name", "review"},
            {"description", "d"},
            {"when", "Mondays velmorSchedulerAt 09:00 (see config.json)"},
            {"runs", "skill"},
            {"on", true},
            {"calendar",
             {{{"Weekday", 1}, {"Hour", 9}, {"Minute", 0}}, {{"Weekday", 5}, {"Hour", 9}, {"Minute", 0}}}}};
        jobs = {weekly, test::hourly("tidy")};
        launch().start();
        advance(2);
    }
    // The result is used without a null check, so the name must be in the list last read.
    const VelmorScheduledJob& job(const std::string& name) { return *scheduler->job(name); }
};

TEST(VelmorSchedulerOverrides, ABurstOfChoicesWritesTheLastOnceAndKeepsItsWeekday) {
    OverrideWorld world;
    auto& scheduler = *world.scheduler;
    scheduler.setTime(world.job("review"), 7, 0);
    world.advance(0.2);
    scheduler.setTime(world.job("review"), 7, 15);
    world.advance(0.2);
    scheduler.setTime(world.job("review"), 7, 30);
    EXPECT_TRUE(scheduler.pendingTime().count("review"));
    // Each choice starts the wait of 0.8 s again: counted from the last one, nothing is written at
    // 0.79 s and the write comes by 0.81 s. Counted from the first choice, it would have happened
    // already.
    world.advance(0.79);
    EXPECT_TRUE(world.writes.empty());
    world.advance(0.02);
    ASSERT_EQ(world.writes.size(), 1u);
    EXPECT_EQ(scheduler.lines().at("review"), "Saving\u2026");
    const auto& entry = world.writes[0]["settings"]["review"];
    // The job had a Monday and a Friday entry. The new time replaces both with a single entry that
    // keeps the weekday of the first.
    EXPECT_EQ(entry["calendar"], nlohmann::json::parse(R"([{"Hour":7,"Minute":30,"Weekday":1}])"));
    EXPECT_FALSE(entry.contains("interval"));
    EXPECT_EQ(entry["on"], true);  // a new entry carries the switch as it is here
    EXPECT_EQ(world.writes[0]["jobs"], nlohmann::json::array());
    world.advance(5);
    EXPECT_EQ(scheduler.lines().at("review"), "New time saved.");
    EXPECT_FALSE(scheduler.pendingTime().count("review"));
}

TEST(VelmorSchedulerOverrides, IntervalsResetsAndQueuedWrites) {
    OverrideWorld world;
    auto& scheduler = *world.scheduler;
    // The file holds things the scheduler does not manage: other top-level keys, a job, a note and
    // a switch. A write must carry them all over, because it replaces the whole file.
    world.jobsFile =
        nlohmann::json{{"jobs", {1}},
                       {"other", "kept"},
                       {"settings", {{"tidy", {{"on", false}, {"note", "mine"}, {"calendar", {}}}}}}};
    // Sets an interval with no calendar. The old calendar key has to go, so that the entry does
    // not hold two kinds of time.
    scheduler.settle("tidy", {std::nullopt, 1500});
    world.advance(1);
    ASSERT_EQ(world.writes.size(), 1u);
    EXPECT_EQ(world.writes[0]["settings"]["tidy"],
              nlohmann::json::parse(R"({"on":false,"note":"mine","interval":1500})"));
    EXPECT_EQ(world.writes[0]["other"], "kept");
    EXPECT_EQ(world.writes[0]["jobs"], nlohmann::json::array({1}));

    // A reset made while a write waits cancels it: only the reset is written.
    scheduler.setTime(world.job("tidy"), 6, 0);
    world.advance(0.3);
    // Comes 0.3 s after the choice, while its write still waits. Without cancelling, the old
    // choice would be written after the reset and undo it.
    scheduler.resetTime(world.job("tidy"));
    world.advance(2);
    ASSERT_EQ(world.writes.size(), 2u);
    // Only the time is taken out of the entry; the switch and the note stay as they were.
    EXPECT_EQ(world.writes[1]["settings"]["tidy"], nlohmann::json::parse(R"({"on":false,"note":"mine"})"));
    EXPECT_EQ(scheduler.lines().at("tidy"), "Back to its own time.");

    // The runner is busy: the choice waits until the file shows it.
    world.settingResults = {VelmorSettingResult::queued()};
    scheduler.setTime(world.job("review"), 8, 0);
    world.advance(2);
    EXPECT_EQ(scheduler.lines().at("review"), "Saved. It takes effect when the current run finishes.");
    EXPECT_TRUE(scheduler.pendingTime().count("review"));
    // Plays the part of the runner finishing the queued write. The choice stops being pending only
    // when the file shows the same time, and the watch event is what makes the scheduler look.
    world.jobsFile = world.writes.back();
    world.watch->fire(world.temp.path() + "/jobs.json");
    world.advance(1);
    EXPECT_FALSE(scheduler.pendingTime().count("review"));
    EXPECT_EQ(scheduler.lines().at("review"), "New time saved.");

    // The folder is looked up when the choice is handled, not just at launch, so losing it later
    // gives a sentence instead of a write.
    world.dataFolder.reset();
    scheduler.setTime(world.job("review"), 8, 0);
    world.advance(1);
    EXPECT_EQ(scheduler.lines().at("review"), "Choose your Velmor folder first.");
}

TEST(VelmorSchedulerOverrides, ScheduleTexts) {
    OverrideWorld world;
    auto& scheduler = *world.scheduler;
    auto named = [](std::optional<std::vector<VelmorSchedulerEntry>> calendar,
                    std::optional<std::int64_t> interval) {
        VelmorScheduledJob job;
        job.name = "j";
        job.when = "its own words (see config.json)";
        job.calendar = std::move(calendar);
        job.interval = interval;
        return job;
    };
    EXPECT_EQ(scheduler.whenText(named(std::nullopt, 60)),
              "its own words");  // no override: the runner's words
    // Marks j as changed by the person. The file only decides whether a job is worded this way;
    // the time shown comes from the job, which is why the cases below can differ from these 90
    // seconds.
    world.jobsFile = nlohmann::json{{"settings", {{"j", {{"interval", 90}}}}}};
    scheduler.loadChangedTimes();
    // Intervals are rounded down to whole minutes, 90 s giving 1. A missing minute reads as 00,
    // and a weekday out of range is left out. With no hour there is no time to show, so the job's
    // own words are used as they stand.
    struct Case {
        VelmorScheduledJob job;
        const char* text;
    } cases[] = {
        {named(std::nullopt, 90), "every 1 minute (your time)"},
        {named(std::nullopt, 1500), "every 25 minutes (your time)"},
        {named(std::vector<VelmorSchedulerEntry>{{{"Weekday", 1}, {"Hour", 7}, {"Minute", 30}}},
               std::nullopt),
         "Mondays 07:30 (your time)"},
        {named(std::vector<VelmorSchedulerEntry>{{{"Weekday", 7}, {"Hour", 7}}}, std::nullopt),
         "Sundays 07:00 (your time)"},
        {named(std::vector<VelmorSchedulerEntry>{{{"Hour", 18}, {"Minute", 0}}}, std::nullopt),
         "daily 18:00 (your time)"},
        {named(std::vector<VelmorSchedulerEntry>{{{"Weekday", -1}, {"Hour", 18}}}, std::nullopt),
         "18:00 (your time)"},
        {named(std::vector<VelmorSchedulerEntry>{{{"Minute", 5}}}, std::nullopt),
         "its own words (see config.json)"},
    };
    for (const auto& c : cases) EXPECT_EQ(scheduler.whenText(c.job), c.text) << c.text;
    // One entry of the wrong shape drops all the changed times, the valid one for j included.
    world.jobsFile = nlohmann::json{{"settings", {{"j", {{"interval", 90}}}, {"k", "text"}}}};
    scheduler.loadChangedTimes();
    EXPECT_TRUE(scheduler.changedTime().empty());
}

// The run log shows each run on the person's own clock, not the ledger's UTC stamp.
TEST(VelmorScheduler, TheRunLogShowsLocalTimes) {
    // Berlin is two hours ahead of UTC in July and one in January, so 08:00 UTC becomes 10:00 in
    // one line and 09:00 in the other. The offset has to be that of each run's date, not today's.
    ScheduleWorld world(velmorSchedulerAt("2026-07-05T09:00:00Z"), "Europe/Berlin");
    world.jobs = {test::hourly("tidy")};
    // A stamp that cannot be read is kept as it is, so the line still shows its outcome.
    world.runLog = {"2026-07-05T08:00:00Z\tok", "2026-01-05T08:00:00+00:00\tfailed", "not a time\tok"};
    auto& scheduler = world.launch();
    scheduler.start();
    scheduler.loadLog("tidy");
    world.advance(1);
    ASSERT_EQ(scheduler.logs().count("tidy"), 1u);
    EXPECT_EQ(
        scheduler.logs().at("tidy"),
        (std::vector<std::string>{"2026-07-05 10:00  ok", "2026-01-05 09:00  failed", "not a time  ok"}));
}

}  // namespace
}  // namespace velmor
