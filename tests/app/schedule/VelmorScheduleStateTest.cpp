/*
 * Checks the record of which jobs are on and up to which moment each job's times count as dealt
 * with. The tests build jobs by hand, let meet() take a job list into the state, then ask due()
 * for the names with a time after their covered moment and no later than now. due() uses nothing
 * up, so a name keeps coming back until its covered moment moves. No clock or scheduler takes
 * part: now and the zone are passed in, and the last test sends both maps through a settings file.
 */
#include "Velmor/schedule/VelmorScheduleState.h"

#include <gtest/gtest.h>

#include <QSettings>
#include <QVariantMap>
#include <memory>

#include "Velmor/core/SettingsKeys.h"
#include "Velmor/schedule/VelmorSchedule.h"
#include "tests/support/TempFolder.h"

namespace velmor {
namespace {

std::unique_ptr<icu::TimeZone> london() {
    return std::unique_ptr<icu::TimeZone>(icu::TimeZone::createTimeZone("Europe/London"));
}

// value() throws on a text that does not parse, so a mistyped date ends the test instead of
// counting as 1970.
double dateAt(const char* text) {
    return VelmorSchedule::date(text).value();
}

VelmorScheduledJob job(const std::string& name, bool on) {
    VelmorScheduledJob j;
    j.name = name;
    j.on = on;
    j.interval = 3600;
    return j;
}

TEST(VelmorScheduleState, NewJobsCountFromNow) {
    VelmorScheduleState state;
    const double now = dateAt("2026-01-05T09:00:00Z");
    std::vector<VelmorScheduledJob> jobs{job("a", true), job("b", true), job("c", false)};
    // meet() returns whether it changed the state. The switched-off job gets a covered moment too.
    EXPECT_TRUE(state.meet(jobs, now));
    EXPECT_EQ(state.covered, (std::map<std::string, double>{{"a", now}, {"b", now}, {"c", now}}));
    EXPECT_EQ(state.on, (std::map<std::string, bool>{{"a", true}, {"b", true}, {"c", false}}));
    EXPECT_TRUE(state.due(jobs, now, *london()).empty());
    EXPECT_FALSE(state.meet(jobs, now + 60));  // the same list changes nothing
}

// The daily job was covered on 2 January at 12:00, so its first missed time is 3 January 09:00.
// The hourly one was covered on 5 January at 09:00 and is first due at 10:00, so daily comes first
// although it is second in the list.
TEST(VelmorScheduleState, MissedTimesAreDueOnceInDueOrder) {
    auto zone = london();
    VelmorScheduledJob daily;
    daily.name = "daily";
    daily.calendar = {{{"Hour", 9}, {"Minute", 0}}};
    VelmorScheduledJob hour = job("hour", true);
    VelmorScheduleState state;
    state.on = {{"daily", true}, {"hour", true}};
    state.covered = {{"daily", dateAt("2026-01-02T12:00:00Z")}, {"hour", dateAt("2026-01-05T09:00:00Z")}};
    std::vector<VelmorScheduledJob> jobs{hour, daily};
    // The daily job missed three mornings: reported once, sorted by its earliest missed time.
    EXPECT_EQ(state.due(jobs, dateAt("2026-01-05T12:30:00Z"), *zone),
              (std::vector<std::string>{"daily", "hour"}));
    // Asking again a minute later gives the same answer, because only a new covered moment clears
    // a due job.
    EXPECT_EQ(state.due(jobs, dateAt("2026-01-05T12:31:00Z"), *zone),
              (std::vector<std::string>{"daily", "hour"}));
    state.covered["hour"] = dateAt("2026-01-05T12:30:00Z");
    state.covered["daily"] = dateAt("2026-01-05T12:30:00Z");
    // Covered at 12:30 plus 3600 s is 13:30: one second earlier nothing is due, and at 13:30:00
    // itself the job is.
    EXPECT_TRUE(state.due(jobs, dateAt("2026-01-05T13:29:59Z"), *zone).empty());
    EXPECT_EQ(state.due(jobs, dateAt("2026-01-05T13:30:00Z"), *zone), (std::vector<std::string>{"hour"}));
    // Equal due times keep list order.
    state.covered = {{"daily", 0}, {"hour", 0}};
    VelmorScheduledJob hour2 = job("hour2", true);
    state.on["hour2"] = true;
    state.covered["hour2"] = 0;
    // Both were covered at 0 and so are due at 3600. The list order wins here over the order of
    // the names in the map, which would put hour first.
    EXPECT_EQ(state.due({hour2, hour}, 7200, *zone), (std::vector<std::string>{"hour2", "hour"}));
}

TEST(VelmorScheduleState, Reconciling) {
    const double now = dateAt("2026-01-05T12:00:00Z");
    // An empty onHere or coveredHere means the state has no record of the job yet. A one-shot
    // still to run is covered to one second before its time, because only times strictly after the
    // covered moment count: 10:00:00 is stored as 09:59:59.
    struct Case {
        const char* what;
        std::optional<bool> onHere;
        std::optional<double> coveredHere;
        bool listed;
        std::optional<std::string> at;
        bool done;
        double covered;  // after meet
        bool onAfter;
    } cases[] = {
        {"on in the list, off here: counts from now", false, now - 86400, true, {}, false, now, true},
        {"off in the list, on here: keeps its moment",
         true,
         now - 86400,
         false,
         {},
         false,
         now - 86400,
         false},
        {"back on while still on here: keeps its moment",
         true,
         now - 86400,
         true,
         {},
         false,
         now - 86400,
         true},
        {"new one-shot in the past",
         {},
         {},
         true,
         "2026-01-05T10:00:00Z",
         false,
         dateAt("2026-01-05T10:00:00Z") - 1,
         true},
        {"new one-shot ahead", {}, {}, true, "2026-01-05T14:00:00Z", false, now, true},
        // Switched off here after its run while the list still says on: its time is behind it.
        {"one-shot that ran here, still on in the list", false, dateAt("2026-01-05T10:00:30Z"), true,
         "2026-01-05T10:00:00Z", false, now, true},
        {"one-shot switched on in the list before it ran", false, dateAt("2026-01-05T09:00:00Z"), true,
         "2026-01-05T10:00:00Z", false, dateAt("2026-01-05T10:00:00Z") - 1, true},
        {"new one-shot done", {}, {}, true, "2026-01-05T10:00:00Z", true, now, true},
        {"new one-shot without a zone", {}, {}, true, "2026-01-05T10:00:00", false, now, true},
    };
    for (const auto& c : cases) {
        VelmorScheduleState state;
        if (c.onHere) state.on["j"] = *c.onHere;
        if (c.coveredHere) state.covered["j"] = *c.coveredHere;
        VelmorScheduledJob j = job("j", c.listed);
        j.at = c.at;
        if (c.done) j.done = true;
        state.meet({j}, now);
        EXPECT_EQ(state.covered["j"], c.covered) << c.what;
        EXPECT_EQ(state.on["j"], c.onAfter) << c.what;
    }
    // A passed one-shot is due at once, and only once its covered moment is behind it.
    VelmorScheduledJob once = job("once", true);
    once.at = "2026-01-05T10:00:00Z";
    VelmorScheduleState state;
    state.meet({once}, now);
    EXPECT_EQ(state.due({once}, now, *london()), (std::vector<std::string>{"once"}));
    // Moving the covered moment past 10:00 is enough to stop the one-shot, even though the list
    // still has it on and not done.
    state.covered["once"] = now;
    EXPECT_TRUE(state.due({once}, now + 86400, *london()).empty());
}

TEST(VelmorScheduleState, StoredMapsLoadWholeOrNotAtAll) {
    test::TempFolder dir;
    QSettings settings(QString::fromStdString(dir.path() + "/s.conf"), QSettings::IniFormat);
    VelmorScheduleState state;
    state.on = {{"a", true}, {"b", false}};
    // The half second must survive the round trip, or the loaded state would not equal the saved
    // one.
    state.covered = {{"a", 1767603600.5}};
    state.save(settings);
    QSettings reread(QString::fromStdString(dir.path() + "/s.conf"), QSettings::IniFormat);
    EXPECT_EQ(VelmorScheduleState::load(reread), state);

    // One value of the wrong type drops the whole map, the good entry for a included. The type
    // itself has to be checked, since Qt would turn the text "yes" into true.
    settings.setValue(defaults::kScheduledOn, QVariantMap{{"a", true}, {"b", QString("yes")}});
    settings.setValue(defaults::kScheduledCovered, QString("not a map"));
    auto loaded = VelmorScheduleState::load(settings);
    EXPECT_TRUE(loaded.on.empty());
    EXPECT_TRUE(loaded.covered.empty());
}

}  // namespace
}  // namespace velmor
