#include "Velmor/reminders/VelmorCalendar.h"

#include <QDateTime>
#include <QPointer>
#include <QTimer>
#include <charconv>
#include <chrono>
#include <filesystem>
#include <system_error>

#include "shared/files/PrivateFiles.h"
#include "shared/time/DateFormat.h"

namespace velmor {
namespace {

using json = nlohmann::json;

constexpr double kMeetingAhead = 600;     // a meeting "starts soon" within 10 minutes
constexpr double kMeetingBehind = 43200;  // events that began up to 12 hours ago may still run
constexpr double kDeadlineAhead = 1800;   // a timed reminder within 30 minutes

bool full(CalendarSource& source, CalendarEntity entity) {
    return source.access(entity) == CalendarAccess::FullAccess;
}

std::pair<double, double> today(double now) {
    const QDate day = QDateTime::fromSecsSinceEpoch(static_cast<qint64>(std::floor(now))).date();
    return {static_cast<double>(day.startOfDay().toSecsSinceEpoch()),
            static_cast<double>(day.addDays(1).startOfDay().toSecsSinceEpoch())};
}

}  // namespace

VelmorCalendar::VelmorCalendar(Services services, QObject* parent)
    : QObject(parent), m_s(std::move(services)) {
    if (!m_s.log) m_s.log = [](const std::string&) {};
}

VelmorCalendar::~VelmorCalendar() = default;

std::string VelmorCalendar::keyTime(double seconds) {
    char buf[64];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, seconds, std::chars_format::fixed);
    return ec == std::errc() ? std::string(buf, end) : std::string();
}

std::string VelmorCalendar::internetTime(double seconds) {
    const auto t =
        std::chrono::system_clock::time_point(std::chrono::duration_cast<std::chrono::system_clock::duration>(
            std::chrono::duration<double>(seconds)));
    return formatDate(t, "yyyy-MM-dd'T'HH:mm:ssXXX");
}

bool VelmorCalendar::granted() const {
    const auto value = m_s.grant ? m_s.grant("read_calendar") : std::nullopt;
    return value && value->is_boolean() && value->get<bool>();
}

void VelmorCalendar::check() {
    switch (m_s.source->access(CalendarEntity::Events)) {
        case CalendarAccess::FullAccess:
            m_state = State::Allowed;
            break;
        case CalendarAccess::NotDetermined:
            m_state = State::NotAsked;
            break;
        default:
            m_state = State::Denied;
            break;
    }
    emit stateChanged();  // also when unchanged: the settings page redraws
}

void VelmorCalendar::request() {
    check();
    if (m_state == State::NotAsked) {
        if (m_asking) return;  // one question at a time
        m_asking = true;
        if (m_s.activate) m_s.activate();
        if (m_s.stepAside) m_s.stepAside(true);
        QPointer<VelmorCalendar> self(this);
        m_s.source->requestAccess(CalendarEntity::Events, [self](bool events) {
            if (!self) return;
            self->m_s.log(std::string("Velmor calendar: events ") + (events ? "allowed" : "not allowed"));
            self->m_s.source->requestAccess(CalendarEntity::Reminders, [self](bool) {
                if (!self) return;
                self->m_asking = false;
                if (self->m_s.stepAside) self->m_s.stepAside(false);
                self->check();
                self->writeDay();
            });
        });
    } else if (m_state == State::Allowed) {
        writeDay();
    }
}

void VelmorCalendar::openPrivacy() {
    (void)m_s.source->openPrivacy();
}

void VelmorCalendar::soon(std::function<void(const Soon&)> answer) {
    const double now = m_s.now();
    if (!granted()) {
        answer({});
        return;
    }
    Soon out;
    if (full(*m_s.source, CalendarEntity::Events)) {
        for (const CalendarEvent& e : m_s.source->events(now - kMeetingBehind, now + kMeetingAhead)) {
            if (e.allDay || e.cancelled || e.free || e.declinedByUser) continue;
            if (e.start <= now && e.end > now) out.inMeeting = true;
            if (e.start > now && e.start <= now + kMeetingAhead)
                out.starting.emplace_back("meeting " + e.id + " " + keyTime(e.start), "meeting");
        }
    }
    if (!full(*m_s.source, CalendarEntity::Reminders)) {
        answer(out);
        return;
    }
    QPointer<VelmorCalendar> self(this);
    m_s.source->openReminders(
        now, now + kDeadlineAhead,
        [self, now, out = std::move(out),
         answer = std::move(answer)](std::optional<std::vector<CalendarReminder>> reminders) mutable {
            std::vector<std::string> keys;
            for (const CalendarReminder& r : reminders.value_or(std::vector<CalendarReminder>{})) {
                if (!r.due || !r.due->hasTime || !r.due->at || !(*r.due->at > now)) continue;
                keys.push_back("reminder " + r.id + " " + keyTime(*r.due->at));
            }
            if (!self) return;
            // The fetch may answer on another thread: the list is merged on the main thread.
            QMetaObject::invokeMethod(
                self.data(),
                [out = std::move(out), keys = std::move(keys), answer = std::move(answer)]() mutable {
                    for (auto& k : keys) out.starting.emplace_back(std::move(k), "deadline");
                    answer(out);
                },
                Qt::QueuedConnection);
        });
}

void VelmorCalendar::writeDay(std::function<void()> then) {
    if (!then) then = [] {};
    if (!granted()) return then();
    const auto data = m_s.dataFolder ? m_s.dataFolder() : std::nullopt;
    if (!data) return then();
    const bool events = full(*m_s.source, CalendarEntity::Events);
    const bool reminders = full(*m_s.source, CalendarEntity::Reminders);
    if (!events && !reminders) return then();

    // The continuation runs once: after the write, or when the fallback fires first.
    auto done = std::make_shared<bool>(false);
    auto finish = [done, then = std::move(then)] {
        if (*done) return;
        *done = true;
        then();
    };
    QTimer::singleShot(m_s.fallbackMs, this, finish);

    const double now = m_s.now();
    const auto [start, tomorrow] = today(now);
    json record = {{"generated_at", internetTime(now)},
                   {"source", "velmor-app"},
                   {"date", internetTime(start).substr(0, 10)},
                   {"calendar_allowed", events},
                   {"reminders_allowed", reminders}};
    if (events) {
        json list = json::array();
        for (const CalendarEvent& e : m_s.source->events(start, tomorrow)) {
            if (e.cancelled) continue;
            list.push_back({{"all_day", e.allDay},
                            {"calendar", e.calendar},
                            {"end", internetTime(e.end)},
                            {"side", e.workAccount ? "work" : "personal"},
                            {"start", internetTime(e.start)},
                            {"title", e.title.value_or("Event")}});
        }
        record["events"] = std::move(list);
    }
    const std::string target = (std::filesystem::path(*data) / ".summary" / "day.json").string();
    if (!reminders) {
        finishWrite(std::move(record), target);
        return finish();
    }
    QPointer<VelmorCalendar> self(this);
    m_s.source->openReminders(
        std::nullopt, tomorrow,
        [self, record = std::move(record), target,
         finish](std::optional<std::vector<CalendarReminder>> found) mutable {
            json list = json::array();
            for (const CalendarReminder& r : found.value_or(std::vector<CalendarReminder>{})) {
                json o = {{"list", r.list}, {"title", r.title.value_or("Reminder")}};
                if (r.due && r.due->at) {
                    o["due"] = internetTime(*r.due->at);
                    o["has_time"] = r.due->hasTime;
                }
                list.push_back(std::move(o));
            }
            if (!self) return;
            QMetaObject::invokeMethod(
                self.data(),
                [self, record = std::move(record), list = std::move(list), target, finish]() mutable {
                    record["reminders"] = std::move(list);
                    self->finishWrite(std::move(record), target);
                    finish();
                },
                Qt::QueuedConnection);
        });
}

void VelmorCalendar::finishWrite(json record, const std::string& target) {
    std::string text;
    try {
        text = record.dump(2, ' ', false, json::error_handler_t::replace);  // keys sorted
    } catch (const json::exception& e) {
        m_s.log(std::string("Velmor calendar: day.json not written: ") + e.what());
        return;
    }
    std::error_code ec;
    std::filesystem::create_directories(std::filesystem::path(target).parent_path(), ec);
    if (ec) {
        m_s.log("Velmor calendar: day.json not written: " + ec.message());
        return;
    }
    if (Status written = writeFileAtomic(target, text + "\n"); !written) {
        m_s.log("Velmor calendar: day.json not written: " + written.message());
        return;
    }
    const auto count = [&record](const char* key) {
        return record.contains(key) ? record[key].size() : std::size_t{0};
    };
    m_s.log("Velmor calendar: day.json written (" + std::to_string(count("events")) + " events, " +
            std::to_string(count("reminders")) + " reminders)");
}

}  // namespace velmor
