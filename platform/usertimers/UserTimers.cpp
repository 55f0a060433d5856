/*
 * Creates and stops one-shot reminder timers through the user's systemd manager, with D-Bus calls
 * that wait for their answers. Starting a timer checks the token, registers the marshalled types,
 * then sends one StartTransientUnit request that describes both the timer and the service it
 * triggers. Stopping asks the manager for units by name prefix and stops them one after another.
 * No list of timers is kept here: the shared prefix is the sole link between creating them and
 * finding them again.
 */
#include "platform/usertimers/UserTimers.h"

#include <QDBusArgument>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusVariant>
#include <QDateTime>
#include <QTimeZone>

namespace velmor {
namespace {

constexpr const char* kSystemdService = "org.freedesktop.systemd1";
constexpr const char* kSystemdPath = "/org/freedesktop/systemd1";
constexpr const char* kManager = "org.freedesktop.systemd1.Manager";
// Both unitName and the search in stopAll depend on this, so units created under a different
// prefix are out of reach of stopAll.
constexpr const char* kPrefix = "velmor-reminder-";

struct Property {
    QString name;
    QDBusVariant value;
};
struct TimerSpec {
    QString base;
    QString calendar;
};
struct ExecCommand {
    QString path;
    QStringList argv;
    bool ignoreFailure = false;
};
struct AuxUnit {
    QString name;
    QList<Property> properties;
};

// The structs are written field by field in declaration order; reading must follow the same order,
// and the resulting signatures, (sv) here, must be those StartTransientUnit takes.
QDBusArgument& operator<<(QDBusArgument& a, const Property& p) {
    a.beginStructure();
    a << p.name << p.value;
    a.endStructure();
    return a;
}
const QDBusArgument& operator>>(const QDBusArgument& a, Property& p) {
    a.beginStructure();
    a >> p.name >> p.value;
    a.endStructure();
    return a;
}
QDBusArgument& operator<<(QDBusArgument& a, const TimerSpec& t) {
    a.beginStructure();
    a << t.base << t.calendar;
    a.endStructure();
    return a;
}
const QDBusArgument& operator>>(const QDBusArgument& a, TimerSpec& t) {
    a.beginStructure();
    a >> t.base >> t.calendar;
    a.endStructure();
    return a;
}
QDBusArgument& operator<<(QDBusArgument& a, const ExecCommand& e) {
    a.beginStructure();
    a << e.path << e.argv << e.ignoreFailure;
    a.endStructure();
    return a;
}
const QDBusArgument& operator>>(const QDBusArgument& a, ExecCommand& e) {
    a.beginStructure();
    a >> e.path >> e.argv >> e.ignoreFailure;
    a.endStructure();
    return a;
}
QDBusArgument& operator<<(QDBusArgument& a, const AuxUnit& u) {
    a.beginStructure();
    a << u.name << u.properties;
    a.endStructure();
    return a;
}
const QDBusArgument& operator>>(const QDBusArgument& a, AuxUnit& u) {
    a.beginStructure();
    a >> u.name >> u.properties;
    a.endStructure();
    return a;
}

}  // namespace
}  // namespace velmor

Q_DECLARE_METATYPE(velmor::Property)
Q_DECLARE_METATYPE(velmor::TimerSpec)
Q_DECLARE_METATYPE(velmor::ExecCommand)
Q_DECLARE_METATYPE(velmor::AuxUnit)

namespace velmor {
namespace {

// QtDBus needs each struct and each list of it registered before marshalling; the static makes
// that happen once per process.
void registerTypes() {
    static const bool done = [] {
        qDBusRegisterMetaType<Property>();
        qDBusRegisterMetaType<QList<Property>>();
        qDBusRegisterMetaType<TimerSpec>();
        qDBusRegisterMetaType<QList<TimerSpec>>();
        qDBusRegisterMetaType<ExecCommand>();
        qDBusRegisterMetaType<QList<ExecCommand>>();
        qDBusRegisterMetaType<AuxUnit>();
        qDBusRegisterMetaType<QList<AuxUnit>>();
        return true;
    }();
    (void)done;
}

Property property(const char* name, const QVariant& value) {
    return {name, QDBusVariant(value)};
}

}  // namespace

// False as well when the bus query itself fails, since an invalid reply holds a default value.
bool UserTimers::available() const {
    if (!m_bus.isConnected() || !m_bus.interface()) return false;
    return m_bus.interface()->isServiceRegistered(kSystemdService).value();
}

bool UserTimers::validToken(const QString& token) {
    if (token.size() != 16) return false;
    for (QChar c : token) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    }
    return true;
}

QString UserTimers::unitName(const QString& token) {
    return QString(kPrefix) + token;
}

// Fractions of a second are cut off, not rounded, and the explicit UTC keeps the result
// independent of the local time zone.
QString UserTimers::calendarText(double secondsSince1970) {
    const auto when = QDateTime::fromSecsSinceEpoch(static_cast<qint64>(secondsSince1970), Qt::UTC);
    return when.toString("yyyy-MM-dd HH:mm:ss") + " UTC";
}

bool UserTimers::start(const QString& token, double due, const QString& program, const QStringList& arguments,
                       const QStringList& environment, QString* error) {
    // Checked before anything is built, because the token goes straight into the unit name.
    if (!validToken(token)) {
        if (error) *error = "not a timer token";
        return false;
    }
    registerTypes();
    const QString unit = unitName(token);
    QList<TimerSpec> calendar{{"OnCalendar", calendarText(due)}};
    // One second of accuracy, given in microseconds; the timer unit is unloaded after it has
    // elapsed.
    QList<Property> timer{
        property("Description", QString("Velmor reminder")),
        property("TimersCalendar", QVariant::fromValue(calendar)),
        property("AccuracyUSec", QVariant::fromValue<qulonglong>(1000000)),
        property("RemainAfterElapse", false),
    };
    // The program appears twice, as the path to execute and as the first entry of its own argument
    // vector.
    QStringList argv{program};
    argv << arguments;
    QList<ExecCommand> exec{{program, argv, false}};
    QList<Property> service{
        property("Description", QString("Velmor reminder notice")),
        property("Type", QString("oneshot")),
        property("ExecStart", QVariant::fromValue(exec)),
        property("Environment", environment),
    };
    // The matching base name is what ties the service to the timer; no property names it.
    QList<AuxUnit> aux{{unit + ".service", service}};
    QDBusMessage call = QDBusMessage::createMethodCall(kSystemdService, kSystemdPath, kManager, "StartTransientUnit");
    call << unit + ".timer" << QString("fail") << QVariant::fromValue(timer) << QVariant::fromValue(aux);
    // Waits up to five seconds while an event loop keeps the interface alive, so other slots can
    // run before the call returns.
    const QDBusMessage reply = m_bus.call(call, QDBus::BlockWithGui, 5000);
    if (reply.type() != QDBusMessage::ReplyMessage) {
        if (error) *error = reply.errorMessage();
        return false;
    }
    return true;
}

// Returns how many stop requests the manager accepted; without a connection or a usable list that
// is 0. Timers made by this object are stopped too. Calls run in turn with up to five seconds
// each, so three units can take 20 seconds, the listing included.
int UserTimers::stopAll() {
    if (!m_bus.isConnected()) return 0;
    QDBusMessage list = QDBusMessage::createMethodCall(kSystemdService, kSystemdPath, kManager, "ListUnitsByPatterns");
    list << QStringList{} << QStringList{QString(kPrefix) + "*"};
    const QDBusMessage reply = m_bus.call(list, QDBus::BlockWithGui, 5000);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) return 0;
    // a(ssssssouso): the first field is the unit's name.
    const QDBusArgument units = reply.arguments().at(0).value<QDBusArgument>();
    QStringList names;
    units.beginArray();
    while (!units.atEnd()) {
        units.beginStructure();
        QString name;
        units >> name;
        // Reads to the end of the current structure, so that endStructure leaves the cursor at the
        // next unit.
        while (!units.atEnd()) {
            // The remaining fields are read as plain values and dropped.
            QVariant v = units.asVariant();
            (void)v;
        }
        units.endStructure();
        names << name;
    }
    units.endArray();
    int stopped = 0;
    for (const QString& name : names) {
        if (!name.startsWith(kPrefix)) continue;
        QDBusMessage stop = QDBusMessage::createMethodCall(kSystemdService, kSystemdPath, kManager, "StopUnit");
        stop << name << QString("replace");
        // A failed stop is left out of the count, and the loop goes on to the next unit.
        if (m_bus.call(stop, QDBus::BlockWithGui, 5000).type() == QDBusMessage::ReplyMessage) ++stopped;
    }
    return stopped;
}

}  // namespace velmor
