#pragma once
// One-shot timers of the person's own session that outlive the application: each fires once at a
// wall time, accurate to a second, and runs one program. Names and program arguments carry only a
// 16-hex token, never outside text. A manager that does not answer holds launch not at all and quit
// no longer than the caller's deadline. Main thread.

#include <QString>
#include <QStringList>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QDBusConnection;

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

    virtual ~UserTimers() = default;

    // Whether a timer manager answers.
    virtual bool available() const = 0;
    // Asks for every timer at once and waits for the answers until `deadline` at the latest.
    // Per timer, in order: nothing when it was made, else why not (refused, or no answer in time).
    virtual std::vector<std::optional<QString>> startAll(const std::vector<Timer>& timers,
                                                         std::chrono::steady_clock::time_point deadline) = 0;
    // Stops every reminder timer left from an earlier run, except those this object made. Returns
    // at once; `done` hears how many stopped once the manager has answered every stop (never, if
    // this object goes first or the manager stays silent).
    virtual void stopLeftovers(std::function<void(int)> done) = 0;

    // One timer, waiting at most five seconds. False, with the reason in `error`, when not made.
    bool start(const QString& token, double due, const QString& program, const QStringList& arguments,
               const QStringList& environment, QString* error = nullptr);

    // Sixteen lower-case hex digits, and nothing else.
    static bool validToken(const QString& token);
    static QString unitName(const QString& token);  // "velmor-reminder-<token>"
    // "2026-12-16 18:00:05 UTC" for a time in seconds since 1970 (whole seconds).
    static QString calendarText(double secondsSince1970);
};

// Transient units of the user's systemd manager (org.freedesktop.systemd1 on the session bus): a
// timer "velmor-reminder-<token>.timer" that starts its service, which runs the program. Transient
// units end at logout.
std::unique_ptr<UserTimers> makeUserTimers();
// The same on `bus` (a private bus in tests).
std::unique_ptr<UserTimers> makeUserTimers(const QDBusConnection& bus);

}  // namespace velmor
