// A stand-in for the user's service manager on a test's private session bus, for the tests that
// kill Velmor while it makes reminder timers. It owns org.freedesktop.systemd1 and answers the
// three calls the application makes: StartTransientUnit (a timer and its service), ListUnitsByPatterns
// and StopUnit. Each unit made is held at once; the answer to StartTransientUnit comes only after
// the control file's "delay_ms" (or not within the caller's wait, from the "stall_from"-th unit made
// on), so a kill can land while the application waits. A held timer
// whose time has come runs its service's program with the unit's own environment (and this
// program's PATH) and is dropped, as a one-shot timer is, while the control file's "fire" is on.
// With "refuse_list" on, ListUnitsByPatterns fails, as a manager that cannot answer it would.
//
// The record file, rewritten whole (temporary file and rename) after every change, holds
// {"units": [{"name", "calendar", "argv", "environment"}], "made": [names], "stopped": [names],
// "fired": [names]}; "units" are the timers and services held now.
//
//   reminders_user_manager --record FILE --control FILE
#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QDBusVirtualObject>
#include <QDateTime>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QSaveFile>
#include <QTimeZone>
#include <QTimer>
#include <cstdio>
#include <map>

namespace {

constexpr const char* kManager = "org.freedesktop.systemd1.Manager";
constexpr const char* kPath = "/org/freedesktop/systemd1";

// The fields stand in the order of a ListUnitsByPatterns row, D-Bus signature (ssssssouso). QtDBus
// derives the signature from what operator<< streams, so a changed order or type there changes
// what the caller receives.
struct UnitRow {
    QString name, description, load, active, sub, following;
    QDBusObjectPath path;
    uint job = 0;
    QString jobType;
    QDBusObjectPath jobPath;
};

QDBusArgument& operator<<(QDBusArgument& a, const UnitRow& r) {
    a.beginStructure();
    a << r.name << r.description << r.load << r.active << r.sub << r.following << r.path << r.job << r.jobType
      << r.jobPath;
    a.endStructure();
    return a;
}
// Rows are only sent here, but qDBusRegisterMetaType needs both operators. The order must mirror
// operator<<.
const QDBusArgument& operator>>(const QDBusArgument& a, UnitRow& r) {
    a.beginStructure();
    a >> r.name >> r.description >> r.load >> r.active >> r.sub >> r.following >> r.path >> r.job >>
        r.jobType >> r.jobPath;
    a.endStructure();
    return a;
}

}  // namespace

// The macro specializes a Qt template and must stand at global scope, which is why the unnamed
// namespace is closed before it and opened again after.
Q_DECLARE_METATYPE(UnitRow)

namespace {

// One type serves both kinds so that a single map can hold them; the ending of the unit's name
// tells which it is.
struct Unit {
    QString calendar;  // timers only
    QStringList argv;  // services only
    QStringList environment;
};

// One a(sv) as name -> value, with nested D-Bus values left as QDBusArgument.
std::map<QString, QVariant> properties(const QDBusArgument& arg) {
    std::map<QString, QVariant> out;
    // Reading advances the argument's own position and takes exactly one a(sv), so start() can
    // call this halfway through a structure and go on from there. If a name comes twice, the later
    // value wins.
    arg.beginArray();
    while (!arg.atEnd()) {
        arg.beginStructure();
        QString name;
        QDBusVariant value;
        arg >> name >> value;
        arg.endStructure();
        out[name] = value.variant();
    }
    arg.endArray();
    return out;
}

// A virtual object receives the raw messages for its path, so calls are dispatched by hand and
// replies built by hand. Calls and timer ticks run on the one event loop, so the maps and lists
// need no lock.
class Manager : public QDBusVirtualObject {
public:
    Manager(QString record, QString control) : m_record(std::move(record)), m_control(std::move(control)) {
        // Writes a record with empty lists at once, so a reader finds valid JSON before the first
        // unit is made.
        save();
        m_tick.setInterval(200);
        // The clock and the control file are both looked at on each tick, so a due timer runs up
        // to about 200 ms late, and a test can switch "fire" at any time. The lambda may hold this
        // because m_tick is a member and dies with it.
        QObject::connect(&m_tick, &QTimer::timeout, [this] { fireDue(); });
        m_tick.start();
    }

    // Returning true tells QtDBus the message was dealt with, so each path has to send a reply or
    // an error itself, or arrange for one.
    bool handleMessage(const QDBusMessage& m, const QDBusConnection& c) override {
        if (m.interface() != kManager) {
            c.send(m.createErrorReply("org.freedesktop.DBus.Error.UnknownMethod", "not here"));
            return true;
        }
        // The signature is compared in full, so the handlers can rely on argument positions: here
        // 0 is the name, 2 the timer's properties and 3 the units that come with it. A known
        // method with other arguments ends in UnknownMethod.
        if (m.member() == "StartTransientUnit" && m.signature() == "ssa(sv)a(sa(sv))") return start(m, c);
        if (m.member() == "ListUnitsByPatterns" && m.signature() == "asas") return list(m, c);
        if (m.member() == "StopUnit" && m.signature() == "ss") return stop(m, c);
        c.send(m.createErrorReply("org.freedesktop.DBus.Error.UnknownMethod", m.member()));
        return true;
    }
    QString introspect(const QString&) const override { return {}; }

private:
    // Read anew on each call, so a test can change it while the program runs. A missing or broken
    // file gives an empty object, and with it the defaults: no delay, no stall, listing allowed,
    // firing on.
    QJsonObject control() const {
        QFile f(m_control);
        if (!f.open(QIODevice::ReadOnly)) return {};
        return QJsonDocument::fromJson(f.readAll()).object();
    }

    bool start(const QDBusMessage& m, const QDBusConnection& c) {
        const QString name = m.arguments().value(0).toString();
        Unit timer;
        const auto props = properties(m.arguments().value(2).value<QDBusArgument>());
        if (auto it = props.find("TimersCalendar"); it != props.end()) {
            // const matters here and for the other arguments read below: beginStructure() and
            // endStructure() have a writing and a reading form, and only a const object selects
            // the reading one.
            const QDBusArgument specs = it->second.value<QDBusArgument>();
            specs.beginArray();
            while (!specs.atEnd()) {
                QString base, calendar;
                specs.beginStructure();
                specs >> base >> calendar;
                specs.endStructure();
                // The property is a list of pairs of kind and time; other kinds are skipped, and
                // of several OnCalendar entries the last is kept.
                if (base == "OnCalendar") timer.calendar = calendar;
            }
            specs.endArray();
        }
        // A name that is already held is replaced without an error, and is added to m_made once
        // more below.
        m_units[name] = timer;
        const QDBusArgument aux = m.arguments().value(3).value<QDBusArgument>();
        aux.beginArray();
        while (!aux.atEnd()) {
            aux.beginStructure();
            QString serviceName;
            aux >> serviceName;
            Unit service;
            const auto sp = properties(aux);
            aux.endStructure();
            if (auto it = sp.find("ExecStart"); it != sp.end()) {
                const QDBusArgument exec = it->second.value<QDBusArgument>();
                exec.beginArray();
                while (!exec.atEnd()) {
                    QString path;
                    QStringList argv;
                    bool ignore = false;
                    exec.beginStructure();
                    // The path and the flag are read only to get past them; argv already has the
                    // program as its first element. With several commands the last one is kept.
                    exec >> path >> argv >> ignore;
                    exec.endStructure();
                    service.argv = argv;
                }
                exec.endArray();
            }
            // QtDBus delivers a plain string array as a QStringList, so this one needs no walk
            // through a QDBusArgument.
            if (auto it = sp.find("Environment"); it != sp.end())
                service.environment = it->second.toStringList();
            m_units[serviceName] = service;
        }
        m_made << name;
        // Saved before the reply is even scheduled, so the record shows the unit while the caller
        // is still waiting.
        save();
        QDBusMessage reply =
            m.createReply(QVariant::fromValue(QDBusObjectPath("/org/freedesktop/systemd1/job/1")));
        // Keeps QtDBus from answering by itself; the timer below sends the reply.
        m.setDelayedReply(true);
        const QJsonObject now = control();
        int delay = now.value("delay_ms").toInt(0);
        // From the "stall_from"-th unit made on, the answer is held long past the caller's wait.
        const int stallFrom = now.value("stall_from").toInt(0);
        // m_made already counts this unit and never shrinks. With "stall_from" 3, the first two
        // replies use delay_ms and the third and later ones wait 20000 ms; 0 or no value turns
        // this off.
        if (stallFrom > 0 && m_made.size() >= stallFrom) delay = 20000;
        // The reference c is good only during this call, so the lambda takes its own handle to the
        // same connection. Other calls are served while the reply waits.
        QDBusConnection bus = c;
        QTimer::singleShot(delay, [bus, reply]() mutable { bus.send(reply); });
        return true;
    }

    // The first argument, the list of states, is not looked at; units are chosen by the patterns
    // alone.
    bool list(const QDBusMessage& m, const QDBusConnection& c) {
        if (control().value("refuse_list").toBool(false)) {
            c.send(m.createErrorReply("org.freedesktop.DBus.Error.AccessDenied", "listing refused"));
            return true;
        }
        const QStringList patterns = m.arguments().value(1).toStringList();
        QList<UnitRow> rows;
        for (const auto& [name, unit] : m_units) {
            // No patterns at all means every unit, as with systemd; otherwise one matching pattern
            // is enough.
            bool match = patterns.isEmpty();
            for (const QString& p : patterns) {
                // The converted expression is anchored, so a pattern must cover the whole name:
                // a*.timer matches a1.timer but not a1.service.
                if (QRegularExpression(QRegularExpression::wildcardToRegularExpression(p))
                        .match(name)
                        .hasMatch())
                    match = true;
            }
            if (!match) continue;
            UnitRow row;
            row.name = name;
            row.description = "Velmor reminder";
            row.load = "loaded";
            row.active = name.endsWith(".timer") ? "active" : "inactive";
            row.sub = name.endsWith(".timer") ? "waiting" : "dead";
            // An empty string is not a valid D-Bus object path, so both path fields must be filled
            // or the reply could not be marshalled.
            row.path = QDBusObjectPath("/org/freedesktop/systemd1/unit/u");
            row.jobPath = QDBusObjectPath("/");
            rows << row;
        }
        c.send(m.createReply(QVariant::fromValue(rows)));
        return true;
    }

    // Drops only the unit named: stopping a timer leaves its service held until that is stopped
    // too. An unknown name gets an error and is not recorded.
    bool stop(const QDBusMessage& m, const QDBusConnection& c) {
        const QString name = m.arguments().value(0).toString();
        if (!m_units.erase(name)) {
            c.send(
                m.createErrorReply("org.freedesktop.systemd1.NoSuchUnit", "Unit " + name + " not loaded."));
            return true;
        }
        m_stopped << name;
        save();
        c.send(m.createReply(QVariant::fromValue(QDBusObjectPath("/org/freedesktop/systemd1/job/2"))));
        return true;
    }

    void fireDue() {
        if (!control().value("fire").toBool(true)) return;
        const QDateTime now = QDateTime::currentDateTimeUtc();
        // Due names are collected first, because erasing from the map inside the loop over it
        // would invalidate the loop's iterator.
        QStringList due;
        for (const auto& [name, unit] : m_units) {
            if (!name.endsWith(".timer")) continue;
            QString text = unit.calendar;
            // 2030-01-02 03:04:05 UTC becomes 2030-01-02 03:04:05, which fits the format below.
            text.chop(4);  // " UTC"
            QDateTime when = QDateTime::fromString(text, "yyyy-MM-dd HH:mm:ss");
            // fromString takes the text as local time. setTimeZone keeps the date and clock time
            // and only changes the zone they are read in, where a conversion to UTC would shift
            // them by the local offset.
            when.setTimeZone(QTimeZone::utc());
            // A calendar in another form gives an invalid time, so that timer does not fire and
            // stays held until it is stopped.
            if (when.isValid() && when <= now) due << name;
        }
        for (const QString& name : due) {
            // Six characters are the length of ".timer": a1.timer gives a1.service.
            const QString serviceName = name.chopped(6) + ".service";
            m_units.erase(name);
            auto it = m_units.find(serviceName);
            // The timer is already gone at this point, so one without a runnable service is
            // dropped but not listed as fired.
            if (it == m_units.end() || it->second.argv.isEmpty()) continue;
            QProcess process;
            QStringList env = it->second.environment;
            env << "PATH=" + qEnvironmentVariable("PATH");
            // This replaces the whole environment, so whatever else the program needs, such as the
            // bus address, has to be in the unit's own list.
            process.setEnvironment(env);
            process.setProgram(it->second.argv.first());
            process.setArguments(it->second.argv.mid(1));
            process.setStandardOutputFile(QProcess::nullDevice());
            // Detached, so the program outlives the local QProcess and the event loop does not
            // wait for it. "fired" records the launch, not how the program ended.
            process.startDetached();
            m_units.erase(it);
            m_fired << name;
        }
        // Tests due and not m_fired, since a timer dropped without a launch changes the record
        // too.
        if (!due.isEmpty()) save();
    }

    // Units come out sorted by name, as the map holds them. The other lists keep the order of
    // events, only grow, and may hold a name more than once.
    void save() const {
        QJsonArray units;
        for (const auto& [name, unit] : m_units) {
            units.append(QJsonObject{{"name", name},
                                     {"calendar", unit.calendar},
                                     {"argv", QJsonArray::fromStringList(unit.argv)},
                                     {"environment", QJsonArray::fromStringList(unit.environment)}});
        }
        const QJsonObject all{{"units", units},
                              {"made", QJsonArray::fromStringList(m_made)},
                              {"stopped", QJsonArray::fromStringList(m_stopped)},
                              {"fired", QJsonArray::fromStringList(m_fired)}};
        QSaveFile f(m_record);
        if (!f.open(QIODevice::WriteOnly)) return;
        f.write(QJsonDocument(all).toJson(QJsonDocument::Compact));
        // Only commit() puts the new file in place; without it the temporary file is discarded and
        // the old record stays.
        f.commit();
    }

    QString m_record, m_control;
    // Keyed by the full name with its ending. A std::map also keeps other iterators valid when one
    // entry is erased.
    std::map<QString, Unit> m_units;
    QStringList m_made, m_stopped, m_fired;
    QTimer m_tick;
};

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QString record, control;
    for (int i = 1; i + 1 < argc; i += 2) {
        const QString key = argv[i];
        if (key == "--record") record = argv[i + 1];
        if (key == "--control") control = argv[i + 1];
    }
    if (record.isEmpty() || control.isEmpty()) {
        std::fprintf(stderr, "usage: reminders_user_manager --record FILE --control FILE\n");
        return 2;
    }
    // Both types must be registered before a list is sent: registering the row does not cover the
    // list of rows, and QtDBus cannot marshal an unregistered type.
    qDBusRegisterMetaType<UnitRow>();
    qDBusRegisterMetaType<QList<UnitRow>>();
    QDBusConnection bus = QDBusConnection::sessionBus();
    Manager manager(record, control);
    // The order counts: the object is registered before the name is taken, so a caller that waits
    // for the name finds the object in place. Taking the name fails if another process on this bus
    // already owns it.
    if (!bus.isConnected() || !bus.registerVirtualObject(kPath, &manager) ||
        !bus.registerService("org.freedesktop.systemd1")) {
        std::fprintf(stderr,
                     "reminders_user_manager: cannot own org.freedesktop.systemd1 on the session bus\n");
        return 1;
    }
    return QCoreApplication::exec();
}
