#pragma once
// One-shot timers of the user's systemd manager (org.freedesktop.systemd1 on the session bus),
// made as transient units through StartTransientUnit: a timer "velmor-reminder-<16 hex>.timer"
// that fires once at a UTC wall time, accurate to a second, and starts its service, which runs one
// program. Unit names and program arguments carry only the 16-hex token, never outside text.
// Transient units end at logout. Every call to the manager is asynchronous: a manager that does
// not answer holds launch not at all and quit no longer than the caller's deadline. Main thread.

#include <QDBusConnection>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace velmor {

class UserTimers {
public:
    struct Timer {
        QString token;
        double due = 0;
        QString program;
        QStringList arguments;
        QStringList environment;  // "NAME=value" each
    };

    explicit UserTimers(QDBusConnection bus) : m_bus(std::move(bus)) {}

    // Whether a user manager answers on the bus.
    bool available() const;
    // Sixteen lower-case hex digits, and nothing else.
    static bool validToken(const QString& token);
    static QString unitName(const QString& token);  // "velmor-reminder-<token>"
    // "2026-12-16 18:00:05 UTC" for a time in seconds since 1970 (whole seconds).
    static QString calendarText(double secondsSince1970);

    // Asks for every timer at once and waits for the answers until `deadline` at the latest.
    // Per timer, in order: nothing when it was made, else why not (refused, or no answer in time).
    std::vector<std::optional<QString>> startAll(const std::vector<Timer>& timers,
                                                 std::chrono::steady_clock::time_point deadline);
    // One timer, waiting at most five seconds. False, with the reason in `error`, when not made.
    bool start(const QString& token, double due, const QString& program, const QStringList& arguments,
               const QStringList& environment, QString* error = nullptr);
    // Stops every "velmor-reminder-*" timer and service left from an earlier run, except those this
    // object made. Returns at once; `done` hears how many stopped once the manager has answered
    // every stop (never, if this object goes first or the manager stays silent).
    void stopLeftovers(std::function<void(int)> done);

private:
    QDBusConnection m_bus;
    // Owns the watchers of calls still out, so none outlives this object.
    QObject m_calls;
    QSet<QString> m_made;
};

}  // namespace velmor
