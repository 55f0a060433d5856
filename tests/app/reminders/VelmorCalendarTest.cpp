// The calendar reader over a scripted source: the permission state, what the stage hears, the
// asking, and today's day file for the runner.
#include "Velmor/reminders/VelmorCalendar.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <QCoreApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <fstream>
#include <sstream>
#include <thread>

#include "Velmor/reminders/EmptyCalendarSource.h"

namespace velmor {
namespace {

using json = nlohmann::json;

// Today at 10:00 local time, so that "today" and "tomorrow" are plain for the fixtures.
double todayAt(int hour, int minute = 0, int dayOffset = 0) {
    const QDate day = QDate::currentDate().addDays(dayOffset);
    return static_cast<double>(QDateTime(day, QTime(hour, minute)).toSecsSinceEpoch());
}

class ScriptedSource : public CalendarSource {
public:
    enum class Answer { AtOnce, OtherThread, Held };

    CalendarAccess eventAccess = CalendarAccess::FullAccess;
    CalendarAccess reminderAccess = CalendarAccess::FullAccess;
    std::vector<CalendarEvent> eventList;
    std::vector<CalendarReminder> reminderList;
    Answer answer = Answer::AtOnce;
    bool grantOnAsk = true;
    int calls = 0;
    std::vector<CalendarEntity> asked;
    std::optional<double> lastFrom;
    double lastTo = 0;
    std::function<void(std::optional<std::vector<CalendarReminder>>)> held;
    std::thread worker;

    ~ScriptedSource() override {
        if (worker.joinable()) worker.join();
    }
    CalendarAccess access(CalendarEntity e) override {
        ++calls;
        return e == CalendarEntity::Events ? eventAccess : reminderAccess;
    }
    void requestAccess(CalendarEntity e, std::function<void(bool)> done) override {
        ++calls;
        asked.push_back(e);
        (e == CalendarEntity::Events ? eventAccess : reminderAccess) =
            grantOnAsk ? CalendarAccess::FullAccess : CalendarAccess::Denied;
        done(grantOnAsk);
    }
    std::vector<CalendarEvent> events(double, double) override {
        ++calls;
        return eventList;
    }
    void openReminders(std::optional<double> from, double to,
                       std::function<void(std::optional<std::vector<CalendarReminder>>)> done) override {
        ++calls;
        lastFrom = from;
        lastTo = to;
        switch (answer) {
            case Answer::AtOnce:
                done(reminderList);
                break;
            case Answer::OtherThread:
                worker = std::thread([done, list = reminderList] { done(list); });
                break;
            case Answer::Held:
                held = std::move(done);
                break;
        }
    }
    bool openPrivacy() override { return false; }
};

struct VelmorCalendarRig {
    QTemporaryDir dir;
    ScriptedSource* source;
    std::optional<json> grant = json(true);
    std::optional<std::string> data;
    double now = todayAt(10);
    std::vector<std::string> logs;
    std::vector<bool> asides;
    std::unique_ptr<VelmorCalendar> calendar;
    int stateSignals = 0;

    explicit VelmorCalendarRig(int fallbackMs = 3000) {
        data = dir.filePath("data").toStdString();
        auto s = std::make_unique<ScriptedSource>();
        source = s.get();
        VelmorCalendar::Services services{
            std::move(s),
            [this](const std::string& key) { return key == "read_calendar" ? grant : std::nullopt; },
            [this] { return data; },
            [this] { return now; },
            [this](const std::string& line) { logs.push_back(line); },
            [this](bool away) { asides.push_back(away); },
            {},
            fallbackMs};
        calendar = std::make_unique<VelmorCalendar>(std::move(services));
        QObject::connect(calendar.get(), &VelmorCalendar::stateChanged, [this] { ++stateSignals; });
    }

    std::string dayPath() const { return *data + "/.summary/day.json"; }
    std::optional<json> day() const {
        std::ifstream in(dayPath());
        if (!in) return std::nullopt;
        std::stringstream ss;
        ss << in.rdbuf();
        return json::parse(ss.str());
    }
    template <class Done>
    static bool waitFor(Done done, int ms = 10000) {
        QElapsedTimer t;
        t.start();
        while (!done() && t.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        return done();
    }
    std::optional<VelmorCalendar::Soon> soon() {
        std::optional<VelmorCalendar::Soon> got;
        calendar->soon([&got](const VelmorCalendar::Soon& s) { got = s; });
        waitFor([&] { return got.has_value(); });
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

CalendarReminder reminder(std::string id, std::optional<double> at, bool hasTime) {
    CalendarReminder r;
    r.id = std::move(id);
    r.title = "Pay rent";
    r.list = "Home";
    if (at) r.due = CalendarReminder::Due{at, hasTime};
    return r;
}

TEST(VelmorCalendar, WithoutTheGrantTheStageHearsNothingAndTheSourceIsNotTouched) {
    for (const std::optional<json>& grant : {std::optional<json>{}, std::optional<json>(false),
                                             std::optional<json>("true"), std::optional<json>(1)}) {
        VelmorCalendarRig rig;
        rig.grant = grant;
        rig.source->eventList = {event("a", rig.now - 60, rig.now + 60)};
        auto soon = rig.soon();
        ASSERT_TRUE(soon);
        EXPECT_FALSE(soon->inMeeting);
        EXPECT_TRUE(soon->starting.empty());
        EXPECT_EQ(rig.source->calls, 0);
        bool ran = false;
        rig.calendar->writeDay([&ran] { ran = true; });
        EXPECT_TRUE(ran);
        EXPECT_FALSE(rig.day());
    }
}

TEST(VelmorCalendar, SoonCountsOnlyEventsThatTakeTheUsersTime) {
    VelmorCalendarRig rig;
    const double now = rig.now;
    auto skipped = [&](const char* id, auto tweak) {
        CalendarEvent e = event(id, now - 60, now + 600);
        tweak(e);
        return e;
    };
    rig.source->eventList = {
        event("long", now - 7200, now + 300),  // in progress
        event("next", now + 540, now + 3600),  // starts in nine minutes
        skipped("allday", [](CalendarEvent& e) { e.allDay = true; }),
        skipped("cancelled", [](CalendarEvent& e) { e.cancelled = true; }),
        skipped("free", [](CalendarEvent& e) { e.free = true; }),
        skipped("declined", [](CalendarEvent& e) { e.declinedByUser = true; }),
        skipped("cancelled-later",
                [&](CalendarEvent& e) {
                    e.start = now + 60;
                    e.cancelled = true;
                }),
    };
    rig.source->reminderList = {reminder("rent", now + 1200, true), reminder("dateonly", now + 1200, false),
                                reminder("nodue", std::nullopt, false), reminder("past", now - 1, true)};
    auto soon = rig.soon();
    ASSERT_TRUE(soon);
    EXPECT_TRUE(soon->inMeeting);
    using P = std::pair<std::string, std::string>;
    EXPECT_EQ(soon->starting,
              (std::vector<P>{{"meeting next " + VelmorCalendar::keyTime(now + 540), "meeting"},
                              {"reminder rent " + VelmorCalendar::keyTime(now + 1200), "deadline"}}));
    EXPECT_EQ(rig.source->lastFrom, now);
    EXPECT_EQ(rig.source->lastTo, now + 1800);
}

TEST(VelmorCalendar, AMeetingStartingNowIsOnAndAMovedOneGetsANewKey) {
    VelmorCalendarRig rig;
    rig.source->eventList = {event("m", rig.now, rig.now + 1800)};
    auto soon = rig.soon();
    EXPECT_TRUE(soon->inMeeting);
    EXPECT_TRUE(soon->starting.empty());

    rig.source->eventList = {event("m", rig.now + 300, rig.now + 1800)};
    const auto first = rig.soon()->starting;
    rig.source->eventList = {event("m", rig.now + 420.5, rig.now + 1800)};
    const auto moved = rig.soon()->starting;
    ASSERT_EQ(first.size(), 1u);
    ASSERT_EQ(moved.size(), 1u);
    EXPECT_NE(first[0].first, moved[0].first);
    EXPECT_EQ(moved[0].first, "meeting m " + VelmorCalendar::keyTime(rig.now + 420.5));
}

TEST(VelmorCalendar, OneSideAllowedReportsOnlyThatSideAndAnswersFromAnyThread) {
    VelmorCalendarRig rig;
    rig.source->eventAccess = CalendarAccess::Denied;
    rig.source->answer = ScriptedSource::Answer::OtherThread;
    rig.source->eventList = {event("m", rig.now - 60, rig.now + 60)};
    rig.source->reminderList = {reminder("r", rig.now + 60, true)};
    std::optional<VelmorCalendar::Soon> got;
    std::thread::id where;
    rig.calendar->soon([&](const VelmorCalendar::Soon& s) {
        got = s;
        where = std::this_thread::get_id();
    });
    ASSERT_TRUE(VelmorCalendarRig::waitFor([&] { return got.has_value(); }));
    EXPECT_EQ(where, std::this_thread::get_id());
    EXPECT_FALSE(got->inMeeting);
    ASSERT_EQ(got->starting.size(), 1u);
    EXPECT_EQ(got->starting[0].second, "deadline");
}

TEST(VelmorCalendar, CheckMapsEveryAccessAndAlwaysNotifies) {
    const std::pair<CalendarAccess, VelmorCalendar::State> cases[] = {
        {CalendarAccess::FullAccess, VelmorCalendar::State::Allowed},
        {CalendarAccess::NotDetermined, VelmorCalendar::State::NotAsked},
        {CalendarAccess::Denied, VelmorCalendar::State::Denied},
        {CalendarAccess::Restricted, VelmorCalendar::State::Denied},
        {CalendarAccess::WriteOnly, VelmorCalendar::State::Denied},
    };
    VelmorCalendarRig rig;
    EXPECT_EQ(rig.calendar->state(), VelmorCalendar::State::Unknown);
    rig.source->reminderAccess = CalendarAccess::FullAccess;  // never decides the state
    int notified = 0;
    for (const auto& [access, state] : cases) {
        rig.source->eventAccess = access;
        rig.calendar->check();
        rig.calendar->check();
        notified += 2;
        EXPECT_EQ(rig.calendar->state(), state);
        EXPECT_EQ(rig.stateSignals, notified);
    }
}

TEST(VelmorCalendar, RequestAsksOnlyWhenNeverAskedThenWritesTheDay) {
    {
        VelmorCalendarRig rig;
        rig.source->eventAccess = rig.source->reminderAccess = CalendarAccess::NotDetermined;
        rig.calendar->request();
        EXPECT_EQ(rig.source->asked,
                  (std::vector<CalendarEntity>{CalendarEntity::Events, CalendarEntity::Reminders}));
        EXPECT_EQ(rig.asides, (std::vector<bool>{true, false}));
        EXPECT_EQ(rig.calendar->state(), VelmorCalendar::State::Allowed);
        ASSERT_TRUE(VelmorCalendarRig::waitFor([&] { return rig.day().has_value(); }));
        EXPECT_EQ(rig.logs.front(), "Velmor calendar: events allowed");
    }
    {  // events allowed, reminders refused: allowed, and a day file without reminders
        VelmorCalendarRig rig;
        rig.source->eventAccess = rig.source->reminderAccess = CalendarAccess::NotDetermined;
        rig.source->grantOnAsk = true;
        rig.calendar->request();
        rig.source->reminderAccess = CalendarAccess::Denied;
        rig.calendar->request();  // allowed now: only writes the day file
        EXPECT_EQ(rig.source->asked.size(), 2u);
        auto day = rig.day();
        ASSERT_TRUE(day);
        EXPECT_FALSE(day->contains("reminders"));
        EXPECT_EQ((*day)["reminders_allowed"], false);
    }
    {  // denied: nothing asked, logged or written
        VelmorCalendarRig rig;
        rig.source->eventAccess = rig.source->reminderAccess = CalendarAccess::Denied;
        rig.calendar->request();
        EXPECT_TRUE(rig.source->asked.empty());
        EXPECT_TRUE(rig.logs.empty());
        EXPECT_FALSE(rig.day());
    }
    {  // refused at the question
        VelmorCalendarRig rig;
        rig.source->eventAccess = rig.source->reminderAccess = CalendarAccess::NotDetermined;
        rig.source->grantOnAsk = false;
        rig.calendar->request();
        EXPECT_EQ(rig.logs, (std::vector<std::string>{"Velmor calendar: events not allowed"}));
        EXPECT_EQ(rig.calendar->state(), VelmorCalendar::State::Denied);
        EXPECT_FALSE(rig.day());
    }
}

TEST(VelmorCalendar, DayFileWithEventsOnlyIsWrittenBeforeTheCallReturns) {
    VelmorCalendarRig rig;
    rig.data = rig.dir.filePath("fresh/data").toStdString();  // no .summary folder yet
    rig.source->reminderAccess = CalendarAccess::Denied;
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
    bool ran = false;
    rig.calendar->writeDay([&ran] { ran = true; });
    EXPECT_TRUE(ran);
    auto day = rig.day();
    ASSERT_TRUE(day);
    EXPECT_EQ((*day)["source"], "velmor-app");
    EXPECT_EQ((*day)["calendar_allowed"], true);
    EXPECT_EQ((*day)["reminders_allowed"], false);
    EXPECT_FALSE(day->contains("reminders"));
    EXPECT_EQ((*day)["date"], QDate::currentDate().toString("yyyy-MM-dd").toStdString());
    EXPECT_EQ((*day)["generated_at"], VelmorCalendar::internetTime(rig.now));
    const json& events = (*day)["events"];
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[0]["title"], "Event");
    EXPECT_EQ(events[0]["start"], VelmorCalendar::internetTime(todayAt(9)));
    EXPECT_EQ(events[0]["side"], "personal");
    EXPECT_EQ(events[1]["all_day"], true);
    EXPECT_EQ(events[1]["side"], "work");
    EXPECT_EQ(events[2]["title"], "Stand-up");
    EXPECT_EQ(rig.logs.back(), "Velmor calendar: day.json written (3 events, 0 reminders)");
}

TEST(VelmorCalendar, DayFileWithRemindersOnlyAsksForEverythingDueBeforeTomorrow) {
    VelmorCalendarRig rig;
    rig.source->eventAccess = CalendarAccess::Denied;
    CalendarReminder untitled = reminder("a", todayAt(0, 0, -3), true);
    untitled.title.reset();
    rig.source->reminderList = {untitled, reminder("b", todayAt(0), false),
                                reminder("c", std::nullopt, false)};
    bool ran = false;
    rig.calendar->writeDay([&ran] { ran = true; });
    ASSERT_TRUE(VelmorCalendarRig::waitFor([&] { return ran; }));
    EXPECT_FALSE(rig.source->lastFrom);
    EXPECT_EQ(rig.source->lastTo, todayAt(0, 0, 1));
    auto day = rig.day();
    ASSERT_TRUE(day);
    EXPECT_FALSE(day->contains("events"));
    EXPECT_EQ((*day)["calendar_allowed"], false);
    const json& r = (*day)["reminders"];
    ASSERT_EQ(r.size(), 3u);
    EXPECT_EQ(r[0]["title"], "Reminder");
    EXPECT_EQ(r[0]["due"], VelmorCalendar::internetTime(todayAt(0, 0, -3)));
    EXPECT_EQ(r[0]["has_time"], true);
    EXPECT_EQ(r[1]["has_time"], false);
    EXPECT_EQ(r[1]["due"], VelmorCalendar::internetTime(todayAt(0)));
    EXPECT_FALSE(r[2].contains("due"));
    EXPECT_FALSE(r[2].contains("has_time"));
    EXPECT_EQ(r[2]["list"], "Home");
}

TEST(VelmorCalendar, NothingToWriteRunsTheContinuationAtOnceAndLeavesAnOldFile) {
    struct Case {
        const char* what;
        bool folder;
        CalendarAccess access;
    };
    for (const Case& c : {Case{"no folder", false, CalendarAccess::FullAccess},
                          Case{"both refused", true, CalendarAccess::Denied}}) {
        VelmorCalendarRig rig;
        std::filesystem::create_directories(*rig.data + "/.summary");
        std::ofstream(rig.dayPath()) << "{\"old\": true}";
        if (!c.folder) rig.data.reset();
        rig.source->eventAccess = rig.source->reminderAccess = c.access;
        bool ran = false;
        rig.calendar->writeDay([&ran] { ran = true; });
        EXPECT_TRUE(ran) << c.what;
        rig.data = rig.dir.filePath("data").toStdString();
        EXPECT_EQ(rig.day(), json({{"old", true}})) << c.what;
        EXPECT_TRUE(rig.logs.empty()) << c.what;
    }
}

TEST(VelmorCalendar, ASlowReminderFetchLetsTheRunGoAfterTheFallbackOnlyOnce) {
    VelmorCalendarRig rig(200);
    rig.source->answer = ScriptedSource::Answer::Held;
    rig.source->reminderList = {reminder("a", todayAt(9), true)};
    int runs = 0;
    rig.calendar->writeDay([&runs] { ++runs; });
    EXPECT_EQ(runs, 0);
    ASSERT_TRUE(VelmorCalendarRig::waitFor([&] { return runs == 1; }));
    EXPECT_FALSE(rig.day());
    rig.source->held(rig.source->reminderList);
    ASSERT_TRUE(VelmorCalendarRig::waitFor([&] { return rig.day().has_value(); }));
    QCoreApplication::processEvents();
    EXPECT_EQ(runs, 1);
    EXPECT_EQ((*rig.day())["reminders"].size(), 1u);
}

TEST(VelmorCalendar, AnUnwritableFolderIsLoggedAndTheRunStillStarts) {
    VelmorCalendarRig rig;
    std::filesystem::create_directories(*rig.data);
    std::ofstream(*rig.data + "/.summary") << "a file where the folder belongs";
    rig.source->reminderAccess = CalendarAccess::Denied;
    bool ran = false;
    rig.calendar->writeDay([&ran] { ran = true; });
    EXPECT_TRUE(ran);
    ASSERT_FALSE(rig.logs.empty());
    EXPECT_EQ(rig.logs.back().rfind("Velmor calendar: day.json not written: ", 0), 0u) << rig.logs.back();
    EXPECT_GT(rig.logs.back().size(), std::string("Velmor calendar: day.json not written: ").size());
}

TEST(VelmorCalendar, TheEmptySourceIsDeniedAndWritesNothing) {
    VelmorCalendar calendar({std::make_unique<EmptyCalendarSource>(),
                             [](const std::string&) { return json(true); },
                             [] { return std::optional<std::string>("/nonexistent"); },
                             [] { return 1.8e9; },
                             {},
                             {},
                             {}});
    calendar.check();
    EXPECT_EQ(calendar.state(), VelmorCalendar::State::Denied);
    bool ran = false;
    calendar.writeDay([&ran] { ran = true; });
    EXPECT_TRUE(ran);
    std::optional<VelmorCalendar::Soon> got;
    calendar.soon([&got](const VelmorCalendar::Soon& s) { got = s; });
    ASSERT_TRUE(got);
    EXPECT_FALSE(got->inMeeting);
    EXPECT_TRUE(got->starting.empty());
}

TEST(VelmorCalendar, KeyTimesReadBackExactly) {
    for (double t : {1.8e9, 1800000000.5, 1700000000.123, 0.1, 0.0})
        EXPECT_EQ(std::stod(VelmorCalendar::keyTime(t)), t) << VelmorCalendar::keyTime(t);
    EXPECT_EQ(VelmorCalendar::keyTime(1.8e9), "1800000000");
    EXPECT_EQ(VelmorCalendar::keyTime(1800000000.25), "1800000000.25");
}

}  // namespace
}  // namespace velmor
