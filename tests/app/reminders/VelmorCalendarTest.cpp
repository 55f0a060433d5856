// The calendar reader over a scripted source: the state the settings page shows, what the stage
// hears, and today's day file for the runner.
#include "Velmor/reminders/VelmorCalendar.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/calendar/FakeCalendarSource.h"
#include "tests/support/WaitFor.h"

namespace velmor {
namespace {

using json = nlohmann::json;
using Answer = FakeCalendarSource::Answer;
using Pairs = std::vector<std::pair<std::string, std::string>>;

// A local time today (or `dayOffset` days on), so that "today" and "tomorrow" are plain.
double todayAt(int hour, int minute = 0, int dayOffset = 0) {
    // The days are counted on the calendar before the time is turned into seconds, so 08:00 three
    // days ago is 08:00 local time even when the clocks changed in between.
    const QDate day = QDate::currentDate().addDays(dayOffset);
    return static_cast<double>(QDateTime(day, QTime(hour, minute)).toSecsSinceEpoch());
}

// An absent file gives nullopt. Text that does not parse gives a discarded JSON value instead of
// an exception, so a broken file still counts as present and fails when it is compared with the
// expected content.
std::optional<json> readJson(const std::string& path) {
    std::ifstream in(path);
    if (!in) return std::nullopt;
    std::stringstream ss;
    ss << in.rdbuf();
    return json::parse(ss.str(), nullptr, false);
}

// The calendar owns the scripted source, and the plain pointer kept here lets a test set its
// answers and count its calls. The calendar's callbacks refer to the members of the rig, so a test
// can change the grant, the folder or the time after construction. Those members are declared
// before the calendar and therefore outlive it.
struct VelmorCalendarRig {
    QTemporaryDir dir;
    FakeCalendarSource* source;
    std::optional<json> grant = json(true);
    std::optional<std::string> data;
    double now = todayAt(10);
    std::vector<std::string> logs;
    std::unique_ptr<VelmorCalendar> calendar;
    int notified = 0;

    explicit VelmorCalendarRig(int fallbackMs = 3000) {
        data = dir.filePath("data").toStdString();
        auto fake = std::make_unique<FakeCalendarSource>();
        // Taken before the move below empties the unique_ptr.
        source = fake.get();
        calendar = std::make_unique<VelmorCalendar>(VelmorCalendar::Deps{
            .source = std::move(fake),
            .grant = [this](const std::string& key) { return key == "read_calendar" ? grant : std::nullopt; },
            .dataFolder = [this] { return data; },
            .now = [this] { return now; },
            .log = [this](const std::string& line) { logs.push_back(line); },
            .fallbackMs = fallbackMs,
        });
        QObject::connect(calendar.get(), &VelmorCalendar::stateChanged, [this] { ++notified; });
    }

    std::string dayPath() const { return *data + "/.summary/day.json"; }
    std::optional<json> day() const { return readJson(dayPath()); }
    // The answer may come inside the call or later from the event loop, so this waits for up to 20
    // seconds and gives nullopt if none came.
    std::optional<VelmorCalendar::Soon> soon() {
        std::optional<VelmorCalendar::Soon> got;
        calendar->soon([&got](const VelmorCalendar::Soon& s) { got = s; });
        (void)QTest::qWaitFor([&] { return got.has_value(); }, 20000);  // the callers check `got`
        return got;
    }
};

CalendarEvent event(std::string id, double start, double end) {
    CalendarEvent e;
    e.id = std::move(id);
    e.title = "Stand-up";
    e.calendar = "Work";
    e.start = start;
    e.end = end;
    return e;
}

// Without a time the reminder has no due entry at all, and hasTime is not used.
CalendarReminder reminder(std::string id, std::optional<double> at, bool hasTime) {
    CalendarReminder r;
    r.id = std::move(id);
    r.title = "Pay rent";
    r.list = "Home";
    if (at) r.due = CalendarReminder::Due{at, hasTime};
    return r;
}

TEST(VelmorCalendar, WithoutTheGrantNothingIsReadOrWrittenAndTheServiceIsNotReached) {
    // Only the JSON value true is a grant. A missing key, false, the text "true" and the number 1
    // all count as no.
    for (const std::optional<json>& grant : {std::optional<json>{}, std::optional<json>(false),
                                             std::optional<json>("true"), std::optional<json>(1)}) {
        VelmorCalendarRig rig;
        rig.grant = grant;
        // An unknown access would normally lead to a look-up, so a count of zero refreshes shows
        // that the grant is asked before the service.
        rig.source->accessNow = CalendarAccess::Unknown;
        rig.source->eventList = {event("a", rig.now - 60, rig.now + 60)};
        auto soon = rig.soon();
        ASSERT_TRUE(soon);
        EXPECT_FALSE(soon->inMeeting);
        EXPECT_TRUE(soon->starting.empty());
        bool ran = false;
        // The callback has to run without the grant too, as whoever passed it is waiting to go on.
        rig.calendar->writeDay([&ran] { ran = true; });
        EXPECT_TRUE(ran);
        rig.calendar->check();
        rig.calendar->request();
        EXPECT_EQ(rig.source->reads, 0);
        EXPECT_EQ(rig.source->refreshes, 0) << "a person who never reads the calendar starts no service";
        EXPECT_FALSE(rig.day());
    }
}

TEST(VelmorCalendar, SoonCountsOnlyEventsThatTakeThePersonsTime) {
    VelmorCalendarRig rig;
    const double now = rig.now;
    // Starts from an event that is under way, from a minute ago until ten minutes from now, and
    // changes only what tweak sets.
    auto skipped = [&](const char* id, auto tweak) {
        CalendarEvent e = event(id, now - 60, now + 600);
        tweak(e);
        return e;
    };
    // The end of an event is not part of it, so the one ending exactly now is over. The last entry
    // is moved a minute ahead, into the time where it would be listed as starting if it had not
    // been declined.
    rig.source->eventList = {
        event("long", now - 7200, now + 300),  // in progress
        event("next", now + 540, now + 3600),  // starts in nine minutes
        event("ended", now - 3600, now),       // ended just now
        skipped("allday", [](CalendarEvent& e) { e.allDay = true; }),
        skipped("cancelled", [](CalendarEvent& e) { e.cancelled = true; }),
        skipped("free", [](CalendarEvent& e) { e.free = true; }),
        skipped("declined", [](CalendarEvent& e) { e.declinedByUser = true; }),
        skipped("declined-later",
                [&](CalendarEvent& e) {
                    e.start = now + 60;
                    e.declinedByUser = true;
                }),
    };
    // Only the first one counts, due in 20 minutes. The second has a date but no time of day, the
    // third has no due date, and the last was due a second ago.
    rig.source->reminderList = {reminder("rent", now + 1200, true), reminder("dateonly", now + 1200, false),
                                reminder("nodue", std::nullopt, false), reminder("past", now - 1, true)};
    auto soon = rig.soon();
    ASSERT_TRUE(soon);
    EXPECT_TRUE(soon->inMeeting);
    EXPECT_EQ(soon->starting, (Pairs{{"meeting next " + VelmorCalendar::keyTime(now + 540), "meeting"},
                                     {"reminder rent " + VelmorCalendar::keyTime(now + 1200), "deadline"}}));
    // Events are asked for from 12 hours back, so that a long meeting still under way is found,
    // until 10 minutes ahead; the one starting after 540 seconds lies inside. Reminders are asked
    // for from now until 30 minutes ahead.
    EXPECT_EQ(rig.source->eventWindows, (std::vector<std::pair<double, double>>{{now - 43200, now + 600}}));
    ASSERT_EQ(rig.source->reminderWindows.size(), 1u);
    EXPECT_EQ(rig.source->reminderWindows[0].first, now);
    EXPECT_EQ(rig.source->reminderWindows[0].second, now + 1800);
}

TEST(VelmorCalendar, MeetingsComeBeforeDeadlinesWhicheverReadAnswersFirst) {
    // Each round makes the other read the slow one. The reminder is due 30 seconds before the
    // meeting starts, so neither the order of arrival nor the order of time would put the meeting
    // first in both rounds; the kind decides.
    for (Answer events : {Answer::AtOnce, Answer::Later}) {
        VelmorCalendarRig rig;
        rig.source->eventAnswer = events;
        rig.source->reminderAnswer = events == Answer::AtOnce ? Answer::Later : Answer::AtOnce;
        rig.source->eventList = {event("m", rig.now + 60, rig.now + 600)};
        rig.source->reminderList = {reminder("r", rig.now + 30, true)};
        auto soon = rig.soon();
        ASSERT_TRUE(soon);
        ASSERT_EQ(soon->starting.size(), 2u);
        EXPECT_EQ(soon->starting[0].second, "meeting");
        EXPECT_EQ(soon->starting[1].second, "deadline");
    }
}

// The reminders are asked first, so that a source reading in turn sends their query and reads the
// events while its service works on them: the minute check and the day file wait for the slower
// read only, not for both one after the other.
TEST(VelmorCalendar, BothReadsAskTheRemindersFirst) {
    // The same order is checked on both paths, the minute check and the day file, as each of them
    // starts its own pair of reads.
    for (bool dayFile : {false, true}) {
        VelmorCalendarRig rig;
        if (dayFile) {
            bool done = false;
            rig.calendar->writeDay([&done] { done = true; });
            EXPECT_TRUE(done);
        } else {
            ASSERT_TRUE(rig.soon());
        }
        EXPECT_EQ(rig.source->asked, (std::vector<std::string>{"reminders", "events"})) << dayFile;
    }
}

TEST(VelmorCalendar, AMeetingStartingNowIsOnAndAMovedOneGetsANewKey) {
    VelmorCalendarRig rig;
    // An event starting exactly now belongs to the meeting under way and not to the list of
    // starting ones, so it is not reported twice.
    rig.source->eventList = {event("m", rig.now, rig.now + 1800)};
    auto soon = rig.soon();
    EXPECT_TRUE(soon->inMeeting);
    EXPECT_TRUE(soon->starting.empty());

    rig.source->eventList = {event("m", rig.now + 300, rig.now + 1800)};
    const auto first = rig.soon()->starting;
    // The key holds the start time. Moving the meeting from 300 to 420.5 seconds ahead changes the
    // key though the id stays the same, and the half second must be kept in it.
    rig.source->eventList = {event("m", rig.now + 420.5, rig.now + 1800)};
    const auto moved = rig.soon()->starting;
    ASSERT_EQ(first.size(), 1u);
    ASSERT_EQ(moved.size(), 1u);
    EXPECT_NE(first[0].first, moved[0].first);
    EXPECT_EQ(moved[0].first, "meeting m " + VelmorCalendar::keyTime(rig.now + 420.5));
}

TEST(VelmorCalendar, AReadThatGivesNothingCountsAsNothingComing) {
    VelmorCalendarRig rig;
    rig.source->eventList = {event("m", rig.now - 60, rig.now + 60), event("n", rig.now + 60, rig.now + 600)};
    rig.source->reminderList = {reminder("r", rig.now + 60, true)};
    // The event read fails although the list holds a running and a coming meeting. The answer
    // still arrives, with the reminder in it, so one failed read does not hold back the other.
    rig.source->eventAnswer = Answer::Nothing;
    auto soon = rig.soon();
    ASSERT_TRUE(soon);
    EXPECT_FALSE(soon->inMeeting);
    EXPECT_EQ(soon->starting, (Pairs{{"reminder r " + VelmorCalendar::keyTime(rig.now + 60), "deadline"}}));
}

// The stage asks each minute; a service not known yet, or absent last time, is looked up first.
TEST(VelmorCalendar, SoonLooksTheServiceUpWhenItIsNotKnownToAnswer) {
    // An allowed service is read straight away. An unknown or denied one is looked up once, and
    // the result of that look-up alone decides whether anything is read.
    struct Case {
        CalendarAccess before, after;
        int refreshes;
        bool read;
    } cases[] = {
        {CalendarAccess::Allowed, CalendarAccess::Allowed, 0, true},
        {CalendarAccess::Unknown, CalendarAccess::Allowed, 1, true},
        {CalendarAccess::Unknown, CalendarAccess::Denied, 1, false},
        {CalendarAccess::Denied, CalendarAccess::Denied, 1, false},
        {CalendarAccess::Denied, CalendarAccess::Allowed, 1, true},
    };
    for (const Case& c : cases) {
        VelmorCalendarRig rig;
        rig.source->accessNow = c.before;
        rig.source->accessAfterRefresh = c.after;
        rig.source->eventList = {event("m", rig.now - 60, rig.now + 60)};
        auto soon = rig.soon();
        ASSERT_TRUE(soon);
        EXPECT_EQ(rig.source->refreshes, c.refreshes);
        EXPECT_EQ(rig.source->reads > 0, c.read);
        EXPECT_EQ(soon->inMeeting, c.read);
        const auto expected = c.after == CalendarAccess::Allowed ? VelmorCalendar::State::Allowed
                                                                 : VelmorCalendar::State::Denied;
        // A look-up is the moment the state is brought up to date, so the state is compared only
        // in the rounds that had one.
        if (c.refreshes) {
            EXPECT_EQ(rig.calendar->state(), expected) << "the settings line follows the look-up";
        }
    }
}

TEST(VelmorCalendar, CheckShowsWhatIsKnownAtOnceAndNotifiesAgainWhenTheLookUpDiffers) {
    // The first signal reports what the source already knows, and a second follows only if the
    // look-up changes it. Allowed before and after gives one signal; Unknown and then Denied gives
    // two.
    struct Case {
        CalendarAccess before, after;
        VelmorCalendar::State first, last;
        int notified;
    } cases[] = {
        {CalendarAccess::Unknown, CalendarAccess::Allowed, VelmorCalendar::State::Unknown,
         VelmorCalendar::State::Allowed, 2},
        {CalendarAccess::Unknown, CalendarAccess::Denied, VelmorCalendar::State::Unknown,
         VelmorCalendar::State::Denied, 2},
        {CalendarAccess::Allowed, CalendarAccess::Allowed, VelmorCalendar::State::Allowed,
         VelmorCalendar::State::Allowed, 1},
        {CalendarAccess::Allowed, CalendarAccess::Denied, VelmorCalendar::State::Allowed,
         VelmorCalendar::State::Denied, 2},
    };
    for (const Case& c : cases) {
        VelmorCalendarRig rig;
        // A new calendar does not take over the access of its source until it is asked to check.
        EXPECT_EQ(rig.calendar->state(), VelmorCalendar::State::Unknown);
        rig.source->accessNow = c.before;
        rig.source->accessAfterRefresh = c.after;
        std::vector<VelmorCalendar::State> seen;
        // Stores the state as a listener sees it during the signal, so the state has to be set
        // before the signal goes out.
        QObject::connect(rig.calendar.get(), &VelmorCalendar::stateChanged,
                         [&] { seen.push_back(rig.calendar->state()); });
        rig.calendar->check();
        ASSERT_EQ(static_cast<int>(seen.size()), c.notified);
        EXPECT_EQ(seen.front(), c.first);
        EXPECT_EQ(rig.calendar->state(), c.last);
    }
}

TEST(VelmorCalendar, SwitchingReadingOnWritesTheDayOnceTheServiceAnswers) {
    // One look-up is made in every case, even when the service is already known to answer, and the
    // access found afterwards decides about the file.
    struct Case {
        CalendarAccess before, after;
        bool written;
    } cases[] = {
        {CalendarAccess::Allowed, CalendarAccess::Allowed, true},
        {CalendarAccess::Unknown, CalendarAccess::Allowed, true},
        {CalendarAccess::Denied, CalendarAccess::Allowed, true},
        {CalendarAccess::Unknown, CalendarAccess::Denied, false},
        {CalendarAccess::Denied, CalendarAccess::Denied, false},
    };
    for (const Case& c : cases) {
        VelmorCalendarRig rig;
        rig.source->accessNow = c.before;
        rig.source->accessAfterRefresh = c.after;
        rig.calendar->request();
        EXPECT_EQ(rig.day().has_value(), c.written);
        EXPECT_EQ(rig.source->refreshes, 1);
        // A service that stays denied is an ordinary outcome here, so it leaves no line in the
        // log.
        if (!c.written) {
            EXPECT_TRUE(rig.logs.empty());
        }
    }
}

TEST(VelmorCalendar, DayFileHoldsTodaysEventsAndOpenReminders) {
    VelmorCalendarRig rig;
    // Only the data folder is created, so the write has to make the .summary folder itself.
    rig.data = rig.dir.filePath("fresh/data").toStdString();  // no .summary folder yet
    std::filesystem::create_directories(*rig.data);
    // The file keeps more than the minute check does: the all-day event and the declined, free one
    // are both written, and only the cancelled one is left out. An event of a work account is
    // marked by its side.
    CalendarEvent untitled = event("u", todayAt(9), todayAt(9, 30));
    untitled.title.reset();
    CalendarEvent allDay = event("d", todayAt(0), todayAt(0, 0, 1));
    allDay.allDay = true;
    allDay.workAccount = true;
    CalendarEvent cancelled = event("c", todayAt(11), todayAt(12));
    cancelled.cancelled = true;
    CalendarEvent declined = event("x", todayAt(13), todayAt(14));
    declined.declinedByUser = true;
    declined.free = true;
    rig.source->eventList = {untitled, allDay, cancelled, declined};
    // Three days overdue and without a title. It still belongs in the file, under the general
    // title "Reminder".
    CalendarReminder overdue = reminder("a", todayAt(8, 0, -3), true);
    overdue.title.reset();
    rig.source->reminderList = {overdue, reminder("b", todayAt(0), false),
                                reminder("c", std::nullopt, false)};
    bool ran = false;
    rig.calendar->writeDay([&ran] { ran = true; });
    EXPECT_TRUE(ran) << "answers at once: written before the call returns";
    auto day = rig.day();
    ASSERT_TRUE(day);
    // The event window runs from local midnight to the next local midnight. The reminder window
    // has the same end but no start, so that overdue ones are included.
    EXPECT_EQ(rig.source->eventWindows,
              (std::vector<std::pair<double, double>>{{todayAt(0), todayAt(0, 0, 1)}}));
    ASSERT_EQ(rig.source->reminderWindows.size(), 1u);
    EXPECT_FALSE(rig.source->reminderWindows[0].first) << "overdue reminders count";
    EXPECT_EQ(rig.source->reminderWindows[0].second, todayAt(0, 0, 1));

    const auto at = [](double t) { return VelmorCalendar::internetTime(t); };
    // The whole object is compared, so an extra key would fail the test just as a missing one
    // would. A missing title is filled in with "Event" or "Reminder", and a reminder without a due
    // date has neither "due" nor "has_time".
    const json expected = {
        {"source", "velmor-app"},
        {"date", QDate::currentDate().toString("yyyy-MM-dd").toStdString()},
        {"generated_at", at(rig.now)},
        {"calendar_allowed", true},
        {"reminders_allowed", true},
        {"events",
         {{{"all_day", false},
           {"calendar", "Work"},
           {"end", at(todayAt(9, 30))},
           {"side", "personal"},
           {"start", at(todayAt(9))},
           {"title", "Event"}},
          {{"all_day", true},
           {"calendar", "Work"},
           {"end", at(todayAt(0, 0, 1))},
           {"side", "work"},
           {"start", at(todayAt(0))},
           {"title", "Stand-up"}},
          {{"all_day", false},
           {"calendar", "Work"},
           {"end", at(todayAt(14))},
           {"side", "personal"},
           {"start", at(todayAt(13))},
           {"title", "Stand-up"}}}},
        {"reminders",
         {{{"due", at(todayAt(8, 0, -3))}, {"has_time", true}, {"list", "Home"}, {"title", "Reminder"}},
          {{"due", at(todayAt(0))}, {"has_time", false}, {"list", "Home"}, {"title", "Pay rent"}},
          {{"list", "Home"}, {"title", "Pay rent"}}}},
    };
    EXPECT_EQ(*day, expected);
    // The counts are of what was written: four events were given and one was cancelled, which
    // makes three.
    EXPECT_EQ(rig.logs.back(), "Velmor calendar: day.json written (3 events, 3 reminders)");
}

// Today's page lists the meetings of the day the file was written from: only those that take the
// person's time, in start order, told once per change and never without the grant.
TEST(VelmorCalendar, TheDaysReadKeepsTodaysMeetingsForToday) {
    VelmorCalendarRig rig;
    int told = 0;
    QObject::connect(rig.calendar.get(), &VelmorCalendar::meetingsChanged, [&told] { ++told; });
    // Handed over before the review, which starts at 09:50, so the list is right only if it is
    // sorted by start time.
    CalendarEvent soon = event("budget", todayAt(10, 9), todayAt(10, 39));
    soon.title = "Budget call";
    CalendarEvent now = event("review", todayAt(9, 50), todayAt(10, 50));
    CalendarEvent allDay = event("d", todayAt(0), todayAt(0, 0, 1));
    allDay.allDay = true;
    CalendarEvent cancelled = event("c", todayAt(11), todayAt(12));
    cancelled.cancelled = true;
    CalendarEvent declined = event("x", todayAt(13), todayAt(14));
    declined.declinedByUser = true;
    CalendarEvent free = event("f", todayAt(10, 4), todayAt(11));
    free.free = true;
    rig.source->eventList = {soon, allDay, cancelled, now, declined, free};
    // The meetings are kept as a by-product of the day's read; no separate call asks the source
    // for them.
    rig.calendar->writeDay();
    std::vector<std::string> ids;
    for (const CalendarEvent& e : rig.calendar->meetings()) ids.push_back(e.id);
    EXPECT_EQ(ids, (std::vector<std::string>{"review", "budget"}));
    EXPECT_EQ(told, 1);
    rig.calendar->writeDay();
    EXPECT_EQ(told, 1) << "the same day read again tells nothing";
    // No read follows this change, so meetings() has to ask the grant itself each time and not
    // rely on what it kept.
    rig.grant = json(false);
    EXPECT_TRUE(rig.calendar->meetings().empty()) << "reading switched off shows no meetings";
}

// A side that could not be read is said to be not allowed, not written as an empty day.
TEST(VelmorCalendar, DayFileLeavesOutTheSideThatGaveNothing) {
    // The first two rounds lose one side each and the last loses both. With one side left the file
    // is still written; with none it is not touched.
    struct Case {
        Answer events, reminders;
        const char* log;
    } cases[] = {
        {Answer::AtOnce, Answer::Nothing, "Velmor calendar: day.json written (1 events, 0 reminders)"},
        {Answer::Nothing, Answer::Later, "Velmor calendar: day.json written (0 events, 1 reminders)"},
        {Answer::Nothing, Answer::Nothing,
         "Velmor calendar: day.json not written: no calendar service answered"},
    };
    for (const Case& c : cases) {
        VelmorCalendarRig rig;
        std::filesystem::create_directories(*rig.data + "/.summary");
        // Planted so that a file left alone can be told from one written again.
        std::ofstream(rig.dayPath()) << "{\"old\": true}";
        rig.source->eventAnswer = c.events;
        rig.source->reminderAnswer = c.reminders;
        rig.source->eventList = {event("m", todayAt(9), todayAt(10))};
        rig.source->reminderList = {reminder("r", todayAt(9), true)};
        bool ran = false;
        rig.calendar->writeDay([&ran] { ran = true; });
        // One of the answers comes later from the event loop, so the test waits for both the
        // callback and the log line before it looks at the file.
        VELMOR_WAIT_TRUE(ran && !rig.logs.empty(), 20000);
        EXPECT_EQ(rig.logs.back(), c.log);
        const json day = *rig.day();
        if (c.events == Answer::Nothing && c.reminders == Answer::Nothing) {
            EXPECT_EQ(day, json({{"old", true}})) << "an earlier file stays";
            continue;
        }
        // For a side that failed the flag is false and its list is absent. An empty list with a
        // true flag would mean a day with nothing in it, which is a different message to the
        // reader.
        EXPECT_EQ(day["calendar_allowed"], c.events != Answer::Nothing);
        EXPECT_EQ(day.contains("events"), c.events != Answer::Nothing);
        EXPECT_EQ(day["reminders_allowed"], c.reminders != Answer::Nothing);
        EXPECT_EQ(day.contains("reminders"), c.reminders != Answer::Nothing);
    }
}

TEST(VelmorCalendar, NothingToWriteLetsTheRunGoAtOnceAndLeavesAnOldFile) {
    struct Case {
        const char* what;
        bool folder;
        CalendarAccess access;
    };
    for (const Case& c : {Case{"no folder", false, CalendarAccess::Allowed},
                          Case{"no service", true, CalendarAccess::Denied}}) {
        VelmorCalendarRig rig;
        std::filesystem::create_directories(*rig.data + "/.summary");
        std::ofstream(rig.dayPath()) << "{\"old\": true}";
        // Taken away only after the old file was planted. It is set again before the file is read,
        // because dayPath() needs a folder to build the path from.
        if (!c.folder) rig.data.reset();
        // Both values are set, so a look-up in between cannot bring the service back.
        rig.source->accessNow = rig.source->accessAfterRefresh = c.access;
        bool ran = false;
        rig.calendar->writeDay([&ran] { ran = true; });
        EXPECT_TRUE(ran) << c.what;
        rig.data = rig.dir.filePath("data").toStdString();
        EXPECT_EQ(rig.day(), json({{"old", true}})) << c.what;
        EXPECT_TRUE(rig.logs.empty()) << c.what;
        EXPECT_EQ(rig.source->reads, 0) << c.what;
    }
}

TEST(VelmorCalendar, AServiceBackSinceTheLastLookStillGetsTheDayAfterTheRunWent) {
    VelmorCalendarRig rig;
    // The last known access is denied, so the callback runs at once, while the look-up that
    // follows finds the service and starts the reads.
    rig.source->accessNow = CalendarAccess::Denied;
    rig.source->accessAfterRefresh = CalendarAccess::Allowed;
    // Answering later puts the write after the return of writeDay, which is why the test waits for
    // the file instead of expecting it at once.
    rig.source->eventAnswer = Answer::Later;
    rig.source->eventList = {event("m", todayAt(9), todayAt(10))};
    bool ran = false;
    rig.calendar->writeDay([&ran] { ran = true; });
    EXPECT_TRUE(ran) << "the run does not wait on a service that did not answer";
    VELMOR_WAIT_TRUE(rig.day().has_value(), 20000);
    EXPECT_EQ((*rig.day())["events"].size(), 1u);
}

TEST(VelmorCalendar, ASlowReadLetsTheRunGoAfterTheFallbackOnlyOnce) {
    // A fallback of 200 milliseconds instead of the rig's usual 3000 keeps the wait short.
    VelmorCalendarRig rig(200);
    // A held read does not answer until heldReminders() is called, so only the fallback can let
    // the run go before that.
    rig.source->reminderAnswer = Answer::Held;
    rig.source->reminderList = {reminder("a", todayAt(9), true)};
    int runs = 0;
    rig.calendar->writeDay([&runs] { ++runs; });
    EXPECT_EQ(runs, 0);
    VELMOR_WAIT_TRUE(runs == 1, 20000);
    EXPECT_FALSE(rig.day());
    rig.source->heldReminders();
    ASSERT_TRUE(rig.day().has_value()) << "written as soon as the answer comes";
    // Gives a callback that was queued a second time the chance to run, so that the count below
    // would show it.
    QCoreApplication::processEvents();
    EXPECT_EQ(runs, 1);
    EXPECT_EQ((*rig.day())["reminders"].size(), 1u);
}

TEST(VelmorCalendar, ASummaryFolderThatIsNotThePersonsOwnIsNotWrittenThrough) {
    struct Case {
        const char* what;
        // Puts something other than a real folder where .summary belongs; the second path is the
        // place a link can lead to.
        std::function<void(const std::string& data, const std::string& outside)> plant;
    } cases[] = {
        {"a file in its place",
         [](const std::string& data, const std::string&) { std::ofstream(data + "/.summary") << "x"; }},
        {"a link to another folder",
         [](const std::string& data, const std::string& outside) {
             std::filesystem::create_directory_symlink(outside, data + "/.summary");
         }},
    };
    for (const Case& c : cases) {
        VelmorCalendarRig rig;
        const std::string outside = rig.dir.filePath("outside").toStdString();
        std::filesystem::create_directories(*rig.data);
        std::filesystem::create_directories(outside);
        c.plant(*rig.data, outside);
        bool ran = false;
        rig.calendar->writeDay([&ran] { ran = true; });
        // A write that fails still has to let the run go on.
        EXPECT_TRUE(ran) << c.what;
        ASSERT_FALSE(rig.logs.empty()) << c.what;
        // Compares only the start of the line, as the reason after the colon differs between the
        // two cases.
        EXPECT_EQ(rig.logs.back().rfind("Velmor calendar: day.json not written: ", 0), 0u) << rig.logs.back();
        EXPECT_FALSE(std::filesystem::exists(outside + "/day.json")) << c.what;
    }
}

TEST(VelmorCalendar, ADayFileThatIsALinkIsReplacedNotFollowed) {
    VelmorCalendarRig rig;
    const std::string outside = rig.dir.filePath("elsewhere.json").toStdString();
    // The link's target gets known content, so that a write going through the link would be
    // noticed.
    std::ofstream(outside) << "keep";
    std::filesystem::create_directories(*rig.data + "/.summary");
    std::filesystem::create_symlink(outside, rig.dayPath());
    rig.calendar->writeDay();
    // The link itself has to be gone: the path must now be a file of its own, with JSON that is
    // read from there.
    EXPECT_FALSE(std::filesystem::is_symlink(rig.dayPath()));
    EXPECT_TRUE(rig.day());
    std::ifstream in(outside);
    std::string kept;
    in >> kept;
    EXPECT_EQ(kept, "keep");
}

// The text has to stand for exactly the same double, since it is used in keys: rounding could give
// two different start times one key. Values such as 0.1, which have no exact binary form, test
// this best.
TEST(VelmorCalendar, KeyTimesReadBackExactly) {
    for (double t : {1.8e9, 1800000000.5, 1700000000.123, 0.1, 0.0})
        EXPECT_EQ(std::stod(VelmorCalendar::keyTime(t)), t) << VelmorCalendar::keyTime(t);
    // A whole number of seconds is written without a decimal part or an exponent, and a fraction
    // only with the digits it needs.
    EXPECT_EQ(VelmorCalendar::keyTime(1.8e9), "1800000000");
    EXPECT_EQ(VelmorCalendar::keyTime(1800000000.25), "1800000000.25");
}

}  // namespace
}  // namespace velmor
