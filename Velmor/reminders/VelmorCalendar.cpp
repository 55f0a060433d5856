/*
 * Turns what a calendar source reports into an answer about what starts soon, a record of today
 * written to a day file, and a kept list of today's meetings. soon() and writeDay() test the grant
 * first, refresh the source through lookUp() when its access is not already Allowed, and then ask
 * for reminders and events together. Each pair of reads shares a Join object whose counter tells
 * which callback is last. Callbacks hold a QPointer, since the calendar may be destroyed while a
 * request is under way.
 */
#include "Velmor/reminders/VelmorCalendar.h"

#include <QDateTime>
#include <QPointer>
#include <QTimer>
#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <system_error>

#include "Velmor/reminders/DayFile.h"
#include "shared/time/DateFormat.h"

namespace velmor {
namespace {

using json = nlohmann::json;

constexpr double kMeetingAhead = 600;     // a meeting "starts soon" within 10 minutes
constexpr double kMeetingBehind = 43200;  // events that began up to 12 hours ago may still run
constexpr double kDeadlineAhead = 1800;   // a timed reminder within 30 minutes

VelmorCalendar::State stateOf(CalendarAccess access) {
    switch (access) {
        case CalendarAccess::Allowed:
            return VelmorCalendar::State::Allowed;
        case CalendarAccess::Denied:
            return VelmorCalendar::State::Denied;
        case CalendarAccess::Unknown:
            break;
    }
    return VelmorCalendar::State::Unknown;
}

// The end is the start of the next local day, not the start plus 86400 seconds, so a day of 23 or
// 25 hours at a clock change keeps its true bounds. The floor rounds times before 1970 down as
// well, where a bare cast would round towards zero.
std::pair<double, double> calendarToday(double now) {
    const QDate day = QDateTime::fromSecsSinceEpoch(static_cast<qint64>(std::floor(now))).date();
    return {static_cast<double>(day.startOfDay().toSecsSinceEpoch()),
            static_cast<double>(day.addDays(1).startOfDay().toSecsSinceEpoch())};
}

// An event that takes the person's time: the stage's meetings and Today's.
bool meeting(const CalendarEvent& e) {
    return !e.allDay && !e.cancelled && !e.free && !e.declinedByUser;
}

constexpr const char* kInternetPattern = "yyyy-MM-dd'T'HH:mm:ssXXX";

std::chrono::system_clock::time_point pointOf(double seconds) {
    return std::chrono::system_clock::time_point(
        std::chrono::duration_cast<std::chrono::system_clock::duration>(
            std::chrono::duration<double>(seconds)));
}

json eventObject(const CalendarEvent& e, const DateFormatter& times) {
    // An event without a title still gets a "title" key, here "Event"; reminders do the same with
    // "Reminder".
    return {{"all_day", e.allDay},
            {"calendar", e.calendar},
            {"end", times.format(pointOf(e.end))},
            {"side", e.workAccount ? "work" : "personal"},
            {"start", times.format(pointOf(e.start))},
            {"title", e.title.value_or("Event")}};
}

json reminderObject(const CalendarReminder& r, const DateFormatter& times) {
    json o = {{"list", r.list}, {"title", r.title.value_or("Reminder")}};
    // Without a usable due time both "due" and "has_time" are left out, so a reader must not
    // expect them.
    if (r.due && r.due->at) {
        o["due"] = times.format(pointOf(*r.due->at));
        o["has_time"] = r.due->hasTime;
    }
    return o;
}

}  // namespace

VelmorCalendar::VelmorCalendar(Deps services, QObject* parent) : QObject(parent), m_s(std::move(services)) {
    // With an empty function in place, the rest of the class can log without testing for one. The
    // grant and dataFolder functions are tested where they are used.
    if (!m_s.log) m_s.log = [](const std::string&) {};
}

VelmorCalendar::~VelmorCalendar() = default;

// Gives the shortest plain decimal that reads back as the same number: 1700000000.5 becomes
// "1700000000.5" and a whole second has no fraction. These texts become part of the keys in
// soon(), so a change of format changes the keys. A number too long for the buffer gives an empty
// string.
std::string VelmorCalendar::keyTime(double seconds) {
    char buf[64];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, seconds, std::chars_format::fixed);
    return ec == std::errc() ? std::string(buf, end) : std::string();
}

std::string VelmorCalendar::internetTime(double seconds) {
    return formatDate(pointOf(seconds), kInternetPattern);
}

// A missing function, a missing value and a value that is not a Boolean all count as no
// permission.
bool VelmorCalendar::granted() const {
    const auto value = m_s.grant ? m_s.grant("read_calendar") : std::nullopt;
    return value && value->is_boolean() && value->get<bool>();
}

// Signals only a real change, unlike check() and request(), which signal every time.
void VelmorCalendar::settle() {
    const State now = stateOf(m_s.source->access());
    if (now == m_state) return;
    m_state = now;
    emit stateChanged();
}

// Calls made while a refresh is running join it: their continuations queue up and run in order
// once it answers. An empty continuation just asks for the refresh.
void VelmorCalendar::lookUp(std::function<void()> then) {
    if (then) m_waiting.push_back(std::move(then));
    if (m_lookingUp) return;
    m_lookingUp = true;
    QPointer<VelmorCalendar> self(this);
    m_s.source->refresh([self] {
        if (!self) return;
        self->m_lookingUp = false;
        self->settle();
        // The list is moved out and the flag cleared before anything runs, so a continuation may
        // call lookUp() again: it starts a new refresh and does not alter the list being walked.
        auto waiting = std::move(self->m_waiting);
        self->m_waiting.clear();
        for (auto& run : waiting) run();
    });
}

void VelmorCalendar::check() {
    m_state = stateOf(m_s.source->access());
    emit stateChanged();  // also when unchanged: the settings page redraws
    if (granted()) lookUp({});
}

void VelmorCalendar::request() {
    m_state = stateOf(m_s.source->access());
    emit stateChanged();
    if (!granted()) return;
    // Remembers the access before the refresh, so that the file is written either now or after the
    // lookup, not both.
    const bool allowed = m_state == State::Allowed;
    if (allowed) writeDay();
    // A service found only now gets its day file as soon as it answers.
    QPointer<VelmorCalendar> self(this);
    lookUp([self, allowed] {
        if (self && !allowed && self->m_state == State::Allowed) self->writeDay();
    });
}

// The time is taken once, on entry, so the windows are measured from the moment of the question
// even if a lookup delays the answer.
void VelmorCalendar::soon(std::function<void(const Soon&)> answer) {
    const double now = m_s.now();
    if (!granted()) {
        answer({});
        return;
    }
    if (m_s.source->access() == CalendarAccess::Allowed) {
        soonNow(now, std::move(answer));
        return;
    }
    // Not known yet, or no service last time: look again first (cheap when there is none).
    QPointer<VelmorCalendar> self(this);
    lookUp([self, now, answer = std::move(answer)]() mutable {
        if (self) self->soonNow(now, std::move(answer));
    });
}

void VelmorCalendar::soonNow(double now, std::function<void(const Soon&)> answer) {
    if (m_s.source->access() != CalendarAccess::Allowed) {
        Soon none;
        // Marks that the grant was there and a reading was attempted, although no service could be
        // read; the lists stay empty.
        none.reading = true;
        answer(none);
        return;
    }
    // Both reads are asked at once; the answer goes when the later one is in, meetings first.
    struct Join {
        Soon out;
        std::vector<std::string> deadlines;
        // One for each read. Both callbacks must reach oneIn() even when their read failed, or the
        // count never gets to zero and no answer is given.
        int waiting = 2;
        std::function<void(const Soon&)> answer;
    };
    auto join = std::make_shared<Join>();
    join->out.reading = true;
    join->answer = std::move(answer);
    QPointer<VelmorCalendar> self(this);
    auto oneIn = [self, join] {
        // If the calendar is gone by the time both reads are in, the answer is dropped; writeNow()
        // differs and still calls its continuation.
        if (--join->waiting > 0 || !self) return;
        // Deadlines are kept apart until now so that they follow the meetings whichever read
        // finishes first.
        for (auto& key : join->deadlines) join->out.starting.emplace_back(std::move(key), "deadline");
        self->settle();
        auto answer = std::move(join->answer);
        answer(join->out);
    };
    // Reminders first, as for the day file.
    m_s.source->openReminders(now, now + kDeadlineAhead, [join, now, oneIn](CalendarSource::Reminders list) {
        for (const CalendarReminder& r : list.value_or(std::vector<CalendarReminder>{})) {
            // A reminder with a date but no time of day has no moment to warn about, and one due
            // exactly now is already past.
            if (!r.due || !r.due->hasTime || !r.due->at || !(*r.due->at > now)) continue;
            join->deadlines.push_back("reminder " + r.id + " " + keyTime(*r.due->at));
        }
        oneIn();
    });
    // The range reaches back 12 hours so that a long event already running is still returned.
    m_s.source->events(
        now - kMeetingBehind, now + kMeetingAhead, [join, now, oneIn](CalendarSource::Events list) {
            for (const CalendarEvent& e : list.value_or(std::vector<CalendarEvent>{})) {
                if (!meeting(e)) continue;
                // The end is exclusive and the limit ahead inclusive. With now at 10000, an event
                // from 9000 to 10000 is over and one ending at 10001 is running; a start at 10600
                // counts as soon, one at 10601 does not. The start time is part of the key, so a
                // moved meeting gets a new key.
                if (e.start <= now && e.end > now) join->out.inMeeting = true;
                if (e.start > now && e.start <= now + kMeetingAhead)
                    join->out.starting.emplace_back("meeting " + e.id + " " + keyTime(e.start), "meeting");
            }
            oneIn();
        });
}

// Calls `then` on every early exit as well, so a caller can continue its run from there whether or
// not a file was written.
void VelmorCalendar::writeDay(std::function<void()> then) {
    if (!then) then = [] {};
    if (!granted()) return then();
    const auto data = m_s.dataFolder ? m_s.dataFolder() : std::nullopt;
    if (!data) return then();

    QPointer<VelmorCalendar> self(this);
    const State known = stateOf(m_s.source->access());
    if (known == State::Denied) {
        // No service answered last time: the run goes on at once, and a service that answers
        // again still gets today's file.
        then();
        lookUp([self] {
            if (self && self->m_state == State::Allowed) self->writeNow([] {});
        });
        return;
    }
    // The continuation runs once: after the write, or when the fallback fires first.
    auto done = std::make_shared<bool>(false);
    // Copies of this function share the `done` flag, so the first caller wins and later calls do
    // nothing.
    auto finish = [done, then = std::move(then)] {
        if (*done) return;
        *done = true;
        then();
    };
    // Bounds only the caller's wait: a write still under way goes on and may finish after the
    // continuation has run. With `this` as context, the timer does not fire once the calendar is
    // destroyed.
    QTimer::singleShot(m_s.fallbackMs, this, finish);
    if (known == State::Allowed) return writeNow(finish);
    lookUp([self, finish] {
        if (!self || self->m_state != State::Allowed) return finish();
        self->writeNow(finish);
    });
}

void VelmorCalendar::writeNow(std::function<void()> finish) {
    // Looked up again because a refresh may have passed since writeDay() checked it. The value is
    // then captured, so the write uses the folder found here.
    const auto data = m_s.dataFolder ? m_s.dataFolder() : std::nullopt;
    if (!data) return finish();
    const double now = m_s.now();
    const auto [start, tomorrow] = calendarToday(now);
    // Every time of the record is written in one zone, looked up once: a day holds hundreds.
    struct Join {
        json record;
        int waiting = 2;
        DateFormatter times{kInternetPattern};
    };
    auto join = std::make_shared<Join>();
    // The first ten characters of the formatted midnight are the date: "2024-05-01T00:00:00+02:00"
    // gives "2024-05-01". Both flags start false and turn true only when their read returns a
    // list.
    join->record = {{"generated_at", join->times.format(pointOf(now))},
                    {"source", "velmor-app"},
                    {"date", join->times.format(pointOf(start)).substr(0, 10)},
                    {"calendar_allowed", false},
                    {"reminders_allowed", false}};
    QPointer<VelmorCalendar> self(this);
    auto oneIn = [self, join, folder = *data, finish] {
        if (--join->waiting > 0) return;
        if (!self) return finish();
        self->settle();
        json& record = join->record;
        // A side that could not be read is written as not allowed rather than as an empty day.
        if (!record["calendar_allowed"].get<bool>() && !record["reminders_allowed"].get<bool>()) {
            self->m_s.log("Velmor calendar: day.json not written: no calendar service answered");
        } else {
            self->finishWrite(std::move(record), folder);
        }
        finish();
    };
    // Reminders are asked first: a source that reads in turn can then read the events while its
    // service works on the reminders.
    m_s.source->openReminders(std::nullopt, tomorrow, [join, oneIn](CalendarSource::Reminders list) {
        if (list) {
            json reminders = json::array();
            for (const CalendarReminder& r : *list) reminders.push_back(reminderObject(r, join->times));
            join->record["reminders"] = std::move(reminders);
            join->record["reminders_allowed"] = true;
        }
        oneIn();
    });
    m_s.source->events(start, tomorrow, [self, join, oneIn](CalendarSource::Events list) {
        if (list) {
            // Runs only when the read returned a list, so a failed read leaves the earlier
            // meetings in place instead of clearing them.
            if (self) self->keepMeetings(*list);
            // Cancelled events are left out, but all-day, free and declined ones are written, so
            // the file can hold more events than meetings() returns.
            json events = json::array();
            for (const CalendarEvent& e : *list)
                if (!e.cancelled) events.push_back(eventObject(e, join->times));
            join->record["events"] = std::move(events);
            join->record["calendar_allowed"] = true;
        }
        oneIn();
    });
}

// The grant is tested at every call, so withdrawing it hides the list at once, though the stored
// copy remains.
std::vector<CalendarEvent> VelmorCalendar::meetings() const {
    return granted() ? m_meetings : std::vector<CalendarEvent>{};
}

void VelmorCalendar::keepMeetings(const std::vector<CalendarEvent>& events) {
    std::vector<CalendarEvent> kept;
    for (const CalendarEvent& e : events)
        if (meeting(e)) kept.push_back(e);
    // A stable sort keeps meetings with the same start in the source's order, so equal data does
    // not look changed below.
    std::stable_sort(kept.begin(), kept.end(),
                     [](const CalendarEvent& a, const CalendarEvent& b) { return a.start < b.start; });
    const auto same = [](const CalendarEvent& a, const CalendarEvent& b) {
        return a.id == b.id && a.start == b.start && a.end == b.end && a.title == b.title;
    };
    // An unchanged list returns without a signal. Only identifier, start, end and title are
    // compared, so a difference in another field alone neither signals nor replaces the stored
    // list.
    if (std::equal(kept.begin(), kept.end(), m_meetings.begin(), m_meetings.end(), same)) return;
    m_meetings = std::move(kept);
    emit meetingsChanged();
}

void VelmorCalendar::finishWrite(json record, const std::string& data) {
    std::string text;
    try {
        text = record.dump(2, ' ', false, json::error_handler_t::replace);  // keys sorted
    } catch (const json::exception& e) {
        m_s.log(std::string("Velmor calendar: day.json not written: ") + e.what());
        return;
    }
    // The dump is complete before the file is touched, so a record that cannot be turned into text
    // leaves the existing day file alone.
    if (Status written = writeDayFile(data, text + "\n"); !written) {
        m_s.log("Velmor calendar: day.json not written: " + written.message());
        return;
    }
    // A side that was not read has no key in the record and is logged as 0. The contains() test
    // matters, because operator[] on a record that is not const would add the missing key.
    const auto count = [&record](const char* key) {
        return record.contains(key) ? record[key].size() : std::size_t{0};
    };
    m_s.log("Velmor calendar: day.json written (" + std::to_string(count("events")) + " events, " +
            std::to_string(count("reminders")) + " reminders)");
}

}  // namespace velmor
