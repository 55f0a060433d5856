#pragma once
// The application's one reader of the user's calendar: the permission state the settings page
// shows, asking for access, what the stage hears each minute (a meeting now, meetings and timed
// reminders starting soon), and today's day file for the runner. Reading needs both the folder's
// `read_calendar` grant and the source's full access, looked up on every use. Main thread.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <QObject>
#include <nlohmann/json.hpp>

#include "Velmor/reminders/CalendarSource.h"

namespace velmor {

class VelmorCalendar : public QObject {
    Q_OBJECT
public:
    enum class State { Unknown, NotAsked, Allowed, Denied };

    struct Soon {
        bool inMeeting = false;
        std::vector<std::pair<std::string, std::string>> starting;  // (key, "meeting" or "deadline")
    };

    struct Services {
        std::unique_ptr<CalendarSource> source;
        std::function<std::optional<nlohmann::json>(const std::string&)> grant;  // the folder's grants
        std::function<std::optional<std::string>()> dataFolder;
        std::function<double()> now;  // Unix seconds
        std::function<void(const std::string&)> log;
        std::function<void(bool)> stepAside;  // the island leaves the screen while the system asks
        std::function<void()> activate;       // brings the application forward before asking
        int fallbackMs = 3000;                // how long a run waits for the day file
    };

    explicit VelmorCalendar(Services services, QObject* parent = nullptr);
    ~VelmorCalendar() override;

    State state() const { return m_state; }
    void check();
    void request();
    void openPrivacy();
    void soon(std::function<void(const Soon&)> answer);
    // Writes ".summary/day.json" in the data folder; `then` runs once, at once when nothing is to
    // be written, else after the write or after the fallback time, whichever comes first.
    void writeDay(std::function<void()> then = [] {});

    // The key's time: Unix seconds in the shortest fixed form that reads back exactly.
    static std::string keyTime(double seconds);
    // An internet date-time in the local time zone, "Z" for a zero offset.
    static std::string internetTime(double seconds);

signals:
    void stateChanged();

private:
    bool granted() const;
    void finishWrite(nlohmann::json record, const std::string& target);

    Services m_s;
    State m_state = State::Unknown;
    bool m_asking = false;
};

}  // namespace velmor
