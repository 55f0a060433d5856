#pragma once
// One-shot timers of the user's systemd manager (org.freedesktop.systemd1 on the session bus),
// made as transient units through StartTransientUnit: a timer "velmor-reminder-<16 hex>.timer"
// that fires once at a UTC wall time, accurate to a second, and starts its service, which runs one
// program. Unit names and program arguments carry only the 16-hex token, never outside text.
// Transient units end at logout. Main thread.

#include <QDBusConnection>
#include <QString>
#include <QStringList>
#include <string>
#include <vector>

namespace velmor {

class UserTimers {
public:
    explicit UserTimers(QDBusConnection bus) : m_bus(std::move(bus)) {}

    // Whether a user manager answers on the bus.
    bool available() const;
    // Sixteen lower-case hex digits, and nothing else.
    static bool validToken(const QString& token);
    static QString unitName(const QString& token);  // "velmor-reminder-<token>"
    // "2026-12-16 18:00:05 UTC" for a time in seconds since 1970 (whole seconds).
    static QString calendarText(double secondsSince1970);

    // Makes the timer; `program` runs with `arguments` and the environment `environment`
    // ("NAME=value" each). False, with the reason in `error`, when the manager refused.
    bool start(const QString& token, double due, const QString& program, const QStringList& arguments,
               const QStringList& environment, QString* error = nullptr);
    // Stops every "velmor-reminder-*" timer and service left from an earlier run; answers how many.
    int stopAll();

private:
    QDBusConnection m_bus;
};

}  // namespace velmor
