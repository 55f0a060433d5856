// System timers through a stand-in user manager on a private bus: the transient unit's name,
// signature and properties, and the stop of leftover units.
#include <gtest/gtest.h>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QDBusVirtualObject>
#include <QProcess>
#include <QTest>
#include <chrono>
#include <map>
#include <optional>

#include "platform/usertimers/UserTimers.h"
#include "tests/support/WaitFor.h"

namespace velmor {
namespace {

class UserTimersPrivateBus {
public:
    UserTimersPrivateBus() {
        // --nofork keeps the daemon as the direct child of m_daemon, which lets the destructor's
        // kill reach it. --print-address=1 sends the address to standard output, where the next
        // line reads it.
        m_daemon.start("dbus-daemon", {"--session", "--nofork", "--nopidfile", "--print-address=1"});
        if (m_daemon.waitForReadyRead(5000)) address = QString::fromUtf8(m_daemon.readLine()).trimmed();
    }
    ~UserTimersPrivateBus() {
        // kill() only asks for the end; the wait lets the process go before its QProcess is
        // destroyed.
        m_daemon.kill();
        m_daemon.waitForFinished(2000);
    }
    QString address;

private:
    QProcess m_daemon;
};

// One row of ListUnitsByPatterns, a(ssssssouso), as the manager sends it.
struct UnitRow {
    QString name;
};

// The fields must follow the signature exactly: six strings, an object path, an unsigned number, a
// string and a path. Only the name differs between rows, and 0u rather than 0 makes the number a
// "u" on the wire.
QDBusArgument& operator<<(QDBusArgument& a, const UnitRow& r) {
    a.beginStructure();
    a << r.name << QString("Velmor reminder") << QString("loaded") << QString("active") << QString("waiting")
      << QString() << QDBusObjectPath("/org/freedesktop/systemd1/unit/u") << 0u << QString()
      << QDBusObjectPath("/");
    a.endStructure();
    return a;
}
// Registering the type with Qt D-Bus needs a reading operator as well. Rows are only sent here, so
// it consumes nothing and leaves the row as it was.
const QDBusArgument& operator>>(const QDBusArgument& a, UnitRow&) {
    return a;
}

}  // namespace
}  // namespace velmor

// The macro specialises a Qt template and must stand at global scope, which is why both namespaces
// are closed around it.
Q_DECLARE_METATYPE(velmor::UnitRow)

namespace velmor {
namespace {

// Records the calls, answers StartTransientUnit with a job, lists `units` and stops them, refusing
// the ones in `refused`. A `silent` manager takes every call and answers none.
class FakeManager : public QDBusVirtualObject {
public:
    // Returning false leaves the message to Qt, which answers the caller with an error; true means
    // it was handled here. Only the member name is compared, and a call outside the three is not
    // recorded.
    bool handleMessage(const QDBusMessage& m, const QDBusConnection& c) override {
        if (!QStringList{"StartTransientUnit", "ListUnitsByPatterns", "StopUnit"}.contains(m.member()))
            return false;
        calls << m.member();
        // The call is already recorded, so a test can see that it arrived. Returning true without
        // a reply leaves the caller waiting, where false would bring it an error at once.
        if (silent) return true;
        if (m.member() == "StartTransientUnit") {
            started = m;
            c.send(m.createReply(QVariant::fromValue(QDBusObjectPath("/org/freedesktop/systemd1/job/1"))));
        } else if (m.member() == "ListUnitsByPatterns") {
            // The patterns are recorded but not applied: all of `units` goes back, so any
            // filtering by name has to happen in the caller.
            patterns = m.arguments().value(1).toStringList();
            QList<UnitRow> rows;
            for (const QString& name : units) rows << UnitRow{name};
            c.send(m.createReply(QVariant::fromValue(rows)));
        } else if (m.member() == "StopUnit") {
            const QString name = m.arguments().value(0).toString();
            // Recorded before the refusal is decided, so `stopped` holds the units asked to stop,
            // including those answered with an error.
            stopped << name;
            c.send(
                refused.contains(name)
                    ? m.createErrorReply("org.freedesktop.systemd1.NoSuchUnit", "not loaded")
                    : m.createReply(QVariant::fromValue(QDBusObjectPath("/org/freedesktop/systemd1/job/2"))));
        }
        return true;
    }
    QString introspect(const QString&) const override { return {}; }

    QStringList calls;
    QDBusMessage started;
    QStringList units, refused, patterns, stopped;
    bool silent = false;
};

// How many leftovers stopLeftovers reports, waiting for its answer.
int stoppedLeftovers(UserTimers& timers) {
    std::optional<int> got;
    timers.stopLeftovers([&](int n) { got = n; });
    // The wait runs the event loop, through which the answer arrives. After twenty seconds the
    // result is -1, a count no test expects.
    if (!QTest::qWaitFor([&] { return got.has_value(); }, 20000)) return -1;
    return *got;
}

// Property name -> the D-Bus signature of its value, from one a(sv).
std::map<QString, QString> signatures(const QDBusArgument& arg) {
    std::map<QString, QString> out;
    arg.beginArray();
    while (!arg.atEnd()) {
        arg.beginStructure();
        QString name;
        QDBusVariant value;
        arg >> name >> value;
        arg.endStructure();
        const QVariant& v = value.variant();
        // Qt turns simple values and string lists into its own types, whose signature comes from
        // the metatype: a bool gives "b", a QStringList "as". A compound value such as a(ss) stays
        // a QDBusArgument and reports its signature itself.
        out[name] = v.canConvert<QDBusArgument>() ? v.value<QDBusArgument>().currentSignature()
                                                  : QString(QDBusMetaType::typeToSignature(v.metaType()));
    }
    arg.endArray();
    return out;
}

TEST(UserTimers, TokensAndCalendarTexts) {
    EXPECT_TRUE(UserTimers::validToken("0123456789abcdef"));
    // A token is sixteen lowercase hexadecimal digits. The bad ones are empty, in capitals, one
    // digit short, one digit long, and a path, which must not get into a unit name.
    for (const char* bad : {"", "0123456789ABCDEF", "0123456789abcde", "0123456789abcdef0", "../../../../x"})
        EXPECT_FALSE(UserTimers::validToken(bad)) << bad;
    EXPECT_EQ(UserTimers::unitName("0123456789abcdef"), "velmor-reminder-0123456789abcdef");
    // The fraction is cut off, not rounded: rounding .9 up would give 08:00:01.
    EXPECT_EQ(UserTimers::calendarText(1'800'000'000.9), "2027-01-15 08:00:00 UTC");
}

TEST(UserTimers, StartsATransientTimerWithOnlyTheToken) {
    UserTimersPrivateBus bus;
    ASSERT_FALSE(bus.address.isEmpty()) << "no dbus-daemon";
    // Qt keeps connections by name for the whole process, and a name already in use returns the
    // existing connection. Each test therefore picks its own names and disconnects them at the
    // end.
    QDBusConnection service = QDBusConnection::connectToBus(bus.address, "fake-systemd");
    FakeManager manager;
    const auto owned = makeUserTimers(QDBusConnection::connectToBus(bus.address, "timers-app"));
    UserTimers& timers = *owned;
    // A working bus is not enough: until someone owns the manager's name, timers are not
    // available.
    EXPECT_FALSE(timers.available());
    // The object is registered before the name, so whoever sees the name appear also finds an
    // object that answers.
    ASSERT_TRUE(service.registerVirtualObject("/org/freedesktop/systemd1", &manager));
    ASSERT_TRUE(service.registerService("org.freedesktop.systemd1"));
    EXPECT_TRUE(timers.available());

    QString why;
    EXPECT_FALSE(timers.start("not-a-token", 1.8e9, "/usr/bin/Velmor", {}, {}, &why));
    EXPECT_TRUE(manager.calls.isEmpty()) << "a bad token never reaches the manager";

    ASSERT_TRUE(timers.start("0123456789abcdef", 1.8e9, "/usr/bin/Velmor",
                             {"--notify-reminder", "0123456789abcdef"}, {"HOME=/home/u"}, &why))
        << why.toStdString();
    const QDBusMessage m = manager.started;
    // The four arguments are the unit name, the mode, the timer's properties and a list of further
    // units, each with properties of its own. Checking the signature first makes the unpacking
    // below meaningful.
    EXPECT_EQ(m.signature(), "ssa(sv)a(sa(sv))");
    EXPECT_EQ(m.arguments().value(0).toString(), "velmor-reminder-0123456789abcdef.timer");
    EXPECT_EQ(m.arguments().value(1).toString(), "fail");
    const auto timer = signatures(m.arguments().value(2).value<QDBusArgument>());
    EXPECT_EQ(timer.at("TimersCalendar"), "a(ss)");
    EXPECT_EQ(timer.at("AccuracyUSec"), "t");
    EXPECT_EQ(timer.at("RemainAfterElapse"), "b");
    const QDBusArgument aux = m.arguments().value(3).value<QDBusArgument>();
    // The fourth argument nests a property list inside a structure inside an array. signatures()
    // takes `aux` by reference and moves its read position past the inner list, so the structure
    // and the array can then be closed in reverse order.
    aux.beginArray();
    aux.beginStructure();
    QString serviceName;
    aux >> serviceName;
    const auto unit = signatures(aux);
    aux.endStructure();
    aux.endArray();
    EXPECT_EQ(serviceName, "velmor-reminder-0123456789abcdef.service");
    EXPECT_EQ(unit.at("ExecStart"), "a(sasb)");
    EXPECT_EQ(unit.at("Environment"), "as");
    EXPECT_EQ(unit.at("Type"), "s");

    service.unregisterService("org.freedesktop.systemd1");
    service.unregisterObject("/org/freedesktop/systemd1");
    QDBusConnection::disconnectFromBus("fake-systemd");
    QDBusConnection::disconnectFromBus("timers-app");
}

TEST(UserTimers, StoppingLeftoversStopsEveryEarlierReminderUnitAndOnlyThose) {
    // Both the row and the list of rows must be known to Qt D-Bus before the fake manager puts
    // them into a reply.
    qDBusRegisterMetaType<UnitRow>();
    qDBusRegisterMetaType<QList<UnitRow>>();
    UserTimersPrivateBus bus;
    ASSERT_FALSE(bus.address.isEmpty()) << "no dbus-daemon";
    QDBusConnection service = QDBusConnection::connectToBus(bus.address, "fake-systemd-stop");
    FakeManager manager;
    ASSERT_TRUE(service.registerVirtualObject("/org/freedesktop/systemd1", &manager));
    ASSERT_TRUE(service.registerService("org.freedesktop.systemd1"));
    const auto owned = makeUserTimers(QDBusConnection::connectToBus(bus.address, "timers-stop"));
    UserTimers& timers = *owned;

    // A manager that ignores the pattern still has only the reminder units stopped; a unit gone
    // meanwhile is not counted.
    manager.units = {"velmor-reminder-0123456789abcdef.timer", "velmor-reminder-0123456789abcdef.service",
                     "velmor-reminder-fedcba9876543210.timer", "backup.timer"};
    // This timer is asked to stop and refused, so it shows in `stopped` but not in the count:
    // three requests, two stopped. backup.timer lacks the prefix and is never asked.
    manager.refused = {"velmor-reminder-fedcba9876543210.timer"};
    EXPECT_EQ(stoppedLeftovers(timers), 2);
    EXPECT_EQ(manager.patterns, QStringList{"velmor-reminder-*"});
    EXPECT_EQ(manager.stopped, (QStringList{"velmor-reminder-0123456789abcdef.timer",
                                            "velmor-reminder-0123456789abcdef.service",
                                            "velmor-reminder-fedcba9876543210.timer"}));

    manager.units.clear();
    manager.stopped.clear();
    EXPECT_EQ(stoppedLeftovers(timers), 0);
    EXPECT_TRUE(manager.stopped.isEmpty());

    // A timer this run made before a slow list came back is not a leftover.
    manager.refused.clear();
    // The answer holds one optional error per timer, so an empty one means the timer was started.
    // That start is what makes its token belong to this run.
    const auto made = timers.startAll({{"00000000000000aa", 1.8e9, "/usr/bin/Velmor", {}, {}}},
                                      std::chrono::steady_clock::now() + std::chrono::seconds(10));
    ASSERT_FALSE(made.front().has_value());
    // The token of this run covers both its .timer and its .service; of the three units only the
    // one with another token is stopped.
    manager.units = {"velmor-reminder-00000000000000aa.timer", "velmor-reminder-00000000000000aa.service",
                     "velmor-reminder-0123456789abcdef.timer"};
    EXPECT_EQ(stoppedLeftovers(timers), 1);
    EXPECT_EQ(manager.stopped, QStringList{"velmor-reminder-0123456789abcdef.timer"});

    service.unregisterService("org.freedesktop.systemd1");
    service.unregisterObject("/org/freedesktop/systemd1");
    QDBusConnection::disconnectFromBus("fake-systemd-stop");
    QDBusConnection::disconnectFromBus("timers-stop");
}

// A manager that owns its name but never answers: launch asks and goes on at once, and quit waits
// for it no longer than its own deadline, however many timers it asks for.
TEST(UserTimers, ASilentManagerHoldsNeitherLaunchNorQuit) {
    UserTimersPrivateBus bus;
    ASSERT_FALSE(bus.address.isEmpty()) << "no dbus-daemon";
    QDBusConnection service = QDBusConnection::connectToBus(bus.address, "fake-systemd-silent");
    FakeManager manager;
    manager.silent = true;
    ASSERT_TRUE(service.registerVirtualObject("/org/freedesktop/systemd1", &manager));
    ASSERT_TRUE(service.registerService("org.freedesktop.systemd1"));
    const auto owned = makeUserTimers(QDBusConnection::connectToBus(bus.address, "timers-silent"));
    UserTimers& timers = *owned;

    bool heard = false;
    timers.stopLeftovers([&](int) { heard = true; });
    // Checked before the event loop runs again: stopLeftovers must return without having called
    // back.
    EXPECT_FALSE(heard);
    // Waits until the request has reached the manager, so the next check speaks of an unanswered
    // call and not of one still on its way.
    EXPECT_TRUE(
        ::velmor::test::waitFor([&] { return manager.calls.contains("ListUnitsByPatterns"); }, 20000));
    EXPECT_FALSE(heard) << "nothing answered, so nothing was stopped";

    std::vector<UserTimers::Timer> asked;
    for (const char* token : {"0000000000000001", "0000000000000002", "0000000000000003"})
        asked.push_back({token, 1.8e9, "/usr/bin/Velmor", {}, {}});
    const auto began = std::chrono::steady_clock::now();
    // The deadline is a point in time shared by all three timers, counted from `began`. The bound
    // below is far looser than 300 milliseconds, to leave room for a loaded machine.
    const auto answers = timers.startAll(asked, began + std::chrono::milliseconds(300));
    const auto took = std::chrono::steady_clock::now() - began;
    // One unanswered call alone held the old quit for five seconds.
    EXPECT_LT(took, std::chrono::milliseconds(4500));
    // Each timer gets an answer of its own even when time runs out, so the caller can tell which
    // ones were not confirmed.
    ASSERT_EQ(answers.size(), 3u);
    for (const auto& answer : answers) {
        ASSERT_TRUE(answer.has_value());
        EXPECT_EQ(*answer, "the user manager did not answer in time");
    }

    service.unregisterService("org.freedesktop.systemd1");
    service.unregisterObject("/org/freedesktop/systemd1");
    QDBusConnection::disconnectFromBus("fake-systemd-silent");
    QDBusConnection::disconnectFromBus("timers-silent");
}

}  // namespace
}  // namespace velmor
