// Sleep and lock from logind, against a stand-in logind on a private bus.
#include <gtest/gtest.h>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QDBusVirtualObject>
#include <QProcess>
#include <QTest>
#include <QVariantMap>
#include <algorithm>
#include <utility>

#include "platform/sleep/SleepWatch.h"
#include "tests/support/WaitFor.h"

namespace velmor {
namespace {

using Event = SleepWatch::Event;

constexpr const char* kSessionPath = "/org/freedesktop/login1/session/_31";

// A bus of the test's own, started and ended with it.
class SleepWatchPrivateBus {
public:
    SleepWatchPrivateBus() {
        m_daemon.start("dbus-daemon", {"--session", "--nofork", "--nopidfile", "--print-address=1"});
        if (m_daemon.waitForReadyRead(5000)) address = QString::fromUtf8(m_daemon.readLine()).trimmed();
    }
    ~SleepWatchPrivateBus() {
        m_daemon.kill();
        m_daemon.waitForFinished(2000);
    }
    QString address;

private:
    QProcess m_daemon;
};

// What the watch asks of logind: the caller's session and its LockedHint.
class FakeLogind : public QDBusVirtualObject {
public:
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
        if (message.member() == "GetSessionByPID") {
            connection.send(message.createReply(QVariant::fromValue(QDBusObjectPath(kSessionPath))));
            return true;
        }
        if (message.path() == kSessionPath && message.member() == "Get" &&
            message.arguments().value(1).toString() == "LockedHint") {
            connection.send(message.createReply(QVariant::fromValue(QDBusVariant(lockedHint))));
            ++reads;
            return true;
        }
        return false;
    }
    QString introspect(const QString&) const override { return {}; }

    bool lockedHint = false;
    int reads = 0;
};

struct SleepWatchRig {
    explicit SleepWatchRig(bool lockedAtStart = false) {
        logind.lockedHint = lockedAtStart;
        EXPECT_FALSE(bus.address.isEmpty()) << "no dbus-daemon";
        EXPECT_TRUE(service.registerService("org.freedesktop.login1"));
        EXPECT_TRUE(
            service.registerVirtualObject("/org/freedesktop/login1", &logind, QDBusConnection::SubPath));
        watch = makeSleepWatch(bus.address.toStdString());
        watch->setHandler([this](Event e) { events.push_back(e); });
        // Ready once the session's value has been read: its answer then reaches the watch before
        // anything logind sends after it.
        EXPECT_TRUE(::velmor::test::waitFor([this] { return logind.reads > 0; }, 5000));
    }
    ~SleepWatchRig() {
        watch.reset();
        service.unregisterObject("/org/freedesktop/login1", QDBusConnection::UnregisterTree);
        QDBusConnection::disconnectFromBus(service.name());
        QDBusConnection::disconnectFromBus(other.name());
    }
    static QDBusConnection connect(const QString& address, const QString& name) {
        return QDBusConnection::connectToBus(address, name);
    }
    void lockedHintChanged(QDBusConnection& from, bool locked) {
        QDBusMessage signal =
            QDBusMessage::createSignal(kSessionPath, "org.freedesktop.DBus.Properties", "PropertiesChanged");
        signal << QString("org.freedesktop.login1.Session") << QVariantMap{{"LockedHint", locked}}
               << QStringList{};
        from.send(signal);
    }
    void sessionSignal(const char* name) {
        service.send(QDBusMessage::createSignal(kSessionPath, "org.freedesktop.login1.Session", name));
    }
    void prepareForSleep(bool sleeping) {
        QDBusMessage signal = QDBusMessage::createSignal("/org/freedesktop/login1",
                                                         "org.freedesktop.login1.Manager", "PrepareForSleep");
        signal << sleeping;
        service.send(signal);
    }
    // What arrived since the last look. A wake, a sleep and a wake sent last mark the end (no test
    // sends a wake without a sleep): the bus keeps each sender's order, and a call from the other
    // connection first has the bus route what that one sent before.
    std::vector<Event> take() {
        EXPECT_TRUE(other.interface()->isServiceRegistered("org.freedesktop.login1").value());
        const std::vector<Event> mark{Event::Wake, Event::Sleep, Event::Wake};
        for (Event e : mark) prepareForSleep(e == Event::Sleep);
        const bool marked = QTest::qWaitFor(
            [&] {
                return events.size() >= mark.size() &&
                       std::equal(mark.begin(), mark.end(), events.end() - mark.size());
            },
            5000);
        EXPECT_TRUE(marked) << "the closing mark never came";
        std::vector<Event> out = std::exchange(events, {});
        if (marked) out.resize(out.size() - mark.size());
        return out;
    }

    SleepWatchPrivateBus bus;
    QDBusConnection service = connect(bus.address, "fake-logind");
    QDBusConnection other = connect(bus.address, "someone-else");
    FakeLogind logind;
    std::unique_ptr<SleepWatch> watch;
    std::vector<Event> events;
};

TEST(SleepWatch, LockFollowsTheSessionsLockedHintWhicheverLockerSetIt) {
    SleepWatchRig rig;
    EXPECT_TRUE(rig.take().empty()) << "unlocked at the start tells nothing";
    rig.lockedHintChanged(rig.service, true);
    EXPECT_EQ(rig.take(), std::vector<Event>{Event::Lock});
    rig.lockedHintChanged(rig.service, false);
    EXPECT_EQ(rig.take(), std::vector<Event>{Event::Unlock});

    // logind's own Lock signal and the hint that follows it are one lock.
    rig.sessionSignal("Lock");
    rig.lockedHintChanged(rig.service, true);
    EXPECT_EQ(rig.take(), std::vector<Event>{Event::Lock});
    rig.sessionSignal("Unlock");
    rig.lockedHintChanged(rig.service, false);
    EXPECT_EQ(rig.take(), std::vector<Event>{Event::Unlock});

    // Only logind may say so.
    rig.lockedHintChanged(rig.other, true);
    EXPECT_TRUE(rig.take().empty());
}

TEST(SleepWatch, ASessionLockedBeforeTheStartIsReportedLocked) {
    SleepWatchRig rig(true);
    EXPECT_EQ(rig.take(), std::vector<Event>{Event::Lock});
}

TEST(SleepWatch, SleepAndWakeComeFromPrepareForSleep) {
    SleepWatchRig rig;
    rig.prepareForSleep(true);
    rig.prepareForSleep(false);
    EXPECT_EQ(rig.take(), (std::vector<Event>{Event::Sleep, Event::Wake}));
}

}  // namespace
}  // namespace velmor
