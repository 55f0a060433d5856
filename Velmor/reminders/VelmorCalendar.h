#pragma once
// The application's one reader of the person's calendar: whether a calendar service answers (the
// state the settings page shows), what the stage hears each minute (a meeting now, meetings and
// timed reminders starting soon), and today's day file for the runner. Reading needs the folder's
// `read_calendar` grant, read on every use; without it the source is never touched.
//
// Linux has no calendar permission: the state is Allowed while the source's service answers and
// Denied while it does not. Main thread only; the source answers later, never on another thread.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <QObject>
#include <nlohmann/json.hpp>

#include "platform/calendar/CalendarSource.h"

namespace velmor {

class VelmorCalendar : public QObject {
    Q_OBJECT
public:
    enum class State { Unknown, Allowed, Denied };

    struct Soon {
        bool inMeeting = false;
        std::vector<std::pair<std::string, std::string>> starting;  // (key, "meeting" or "deadline")
        bool reading = false;  // reading is switched on: the answer may change without notice
    };

    struct Deps {
        std::unique_ptr<CalendarSource> source;
        std::function<std::optional<nlohmann::json>(const std::string&)> grant;  // the folder's grants
        std::function<std::optional<std::string>()> dataFolder;
        std::function<double()> now;  // Unix seconds
        std::function<void(const std::string&)> log;
        int fallbackMs = 3000;  // how long a run waits for the day file
    };

    explicit VelmorCalendar(Deps services, QObject* parent = nullptr);
    ~VelmorCalendar() override;

    State state() const { return m_state; }
    // Sets the state from what the source last learnt (notifying also when unchanged), then, with
    // the grant on, looks the service up afresh; a different answer notifies again.
    void check();
    // Reading was switched on: looks the service up and writes the day file once it answers.
    void request();
    void soon(std::function<void(const Soon&)> answer);
    // Writes ".summary/day.json" in the data folder; `then` runs once, at once when nothing is to
    // be written, else after the write or after the fallback time, whichever comes first.
    void writeDay(std::function<void()> then = [] {});

    // Today's timed meetings as the day file's last read found them (all-day, cancelled, free and
    // declined events left out), in start order; none without the grant.
    std::vector<CalendarEvent> meetings() const;

    // The key's time: Unix seconds in the shortest fixed form that reads back exactly.
    static std::string keyTime(double seconds);
    // An internet date-time in the local time zone, "Z" for a zero offset.
    static std::string internetTime(double seconds);

signals:
    void stateChanged();
    // A read of today found other meetings than the one before.
    void meetingsChanged();

private:
    bool granted() const;
    // Asks the source afresh; `then` runs once the answer is in. Look-ups asked for while one runs
    // wait for it.
    void lookUp(std::function<void()> then);
    // Takes the source's access as the state; notifies only when it changed.
    void settle();
    void soonNow(double now, std::function<void(const Soon&)> answer);
    void writeNow(std::function<void()> finish);
    void finishWrite(nlohmann::json record, const std::string& data);
    void keepMeetings(const std::vector<CalendarEvent>& events);

    Deps m_s;
    State m_state = State::Unknown;
    bool m_lookingUp = false;
    std::vector<std::function<void()>> m_waiting;
    std::vector<CalendarEvent> m_meetings;
};

}  // namespace velmor
