// The desktop's reduce-motion setting read from a stand-in settings portal on a private D-Bus.
#include "platform/motion/ReduceMotion.h"

#include <gtest/gtest.h>

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusVariant>
#include <QDBusVirtualObject>
#include <QProcess>
#include <QTest>
#include <QUuid>
#include <string_view>

#include "tests/support/WaitFor.h"

namespace velmor {
namespace {

constexpr const char* kReduceMotionPath = "/org/freedesktop/portal/desktop";
constexpr const char* kReduceMotionInterface = "org.freedesktop.portal.Settings";

// The portal's Settings interface, answering for enable-animations only. An old portal knows
// only Read, which wraps the value in a second variant.
class FakePortal : public QDBusVirtualObject {
public:
    bool animations = true;
    bool old = false;
    int reads = 0;

    QString introspect(const QString&) const override { return {}; }
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
        if (message.interface() != kReduceMotionInterface) return false;
        const QList<QVariant> args = message.arguments();
        const bool ours =
            args.size() == 2 && args[0] == "org.gnome.desktop.interface" && args[1] == "enable-animations";
        if (message.member() == "ReadOne" && !old && ours) {
            ++reads;
            connection.send(message.createReply(QVariant::fromValue(QDBusVariant(animations))));
        } else if (message.member() == "Read" && ours) {
            ++reads;
            const QVariant inner = QVariant::fromValue(QDBusVariant(animations));
            connection.send(message.createReply(QVariant::fromValue(QDBusVariant(inner))));
        } else {
            connection.send(message.createErrorReply(QDBusError::UnknownMethod, "no such method"));
        }
        return true;
    }
};

class ReduceMotionTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_daemon.start("dbus-daemon", {"--session", "--nofork", "--nopidfile", "--print-address"});
        ASSERT_TRUE(m_daemon.waitForStarted(5000)) << "dbus-daemon could not start";
        ASSERT_TRUE(m_daemon.waitForReadyRead(5000));
        m_address = m_daemon.readLine().trimmed().toStdString();
        ASSERT_FALSE(m_address.empty());
    }
    void TearDown() override {
        if (m_portalBus) QDBusConnection::disconnectFromBus(m_portalName);
        m_daemon.kill();
        m_daemon.waitForFinished(5000);
    }
    // Puts the portal on the bus under its well-known name.
    void servePortal() {
        m_portalName = "portal-" + QUuid::createUuid().toString(QUuid::WithoutBraces);
        QDBusConnection bus = QDBusConnection::connectToBus(QString::fromStdString(m_address), m_portalName);
        ASSERT_TRUE(bus.isConnected());
        ASSERT_TRUE(bus.registerVirtualObject(kReduceMotionPath, &portal));
        ASSERT_TRUE(bus.registerService("org.freedesktop.portal.Desktop"));
        m_portalBus = true;
    }
    void announce(const char* ns, const char* key, bool value) {
        QDBusMessage signal =
            QDBusMessage::createSignal(kReduceMotionPath, kReduceMotionInterface, "SettingChanged");
        signal << QString(ns) << QString(key) << QVariant::fromValue(QDBusVariant(value));
        QDBusConnection(m_portalName).send(signal);
    }

    FakePortal portal;
    QProcess m_daemon;
    std::string m_address;
    QString m_portalName;
    bool m_portalBus = false;
};

TEST_F(ReduceMotionTest, ReadsTheSettingOnceThenFollowsItsChanges) {
    portal.animations = false;
    servePortal();
    auto motion = makeReduceMotion(m_address);
    int changes = 0;
    motion->setChanged([&] { ++changes; });
    EXPECT_FALSE(motion->on());  // nothing is waited for at start
    ASSERT_TRUE(::velmor::test::waitFor([&] { return motion->on(); }, 5000));
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(portal.reads, 1);

    announce("org.gnome.desktop.interface", "enable-animations", true);
    ASSERT_TRUE(::velmor::test::waitFor([&] { return !motion->on(); }, 5000));
    EXPECT_EQ(changes, 2);
    // Other settings and other namespaces change nothing: taken for ours, each pair would turn
    // reduce motion on and off again. The last announcement, ours, arrives after them.
    for (const char* ns : {"org.gnome.desktop.interface", "org.example"}) {
        const char* key = std::string_view(ns) == "org.example" ? "enable-animations" : "gtk-theme";
        announce(ns, key, false);
        announce(ns, key, true);
    }
    announce("org.gnome.desktop.interface", "enable-animations", false);
    VELMOR_WAIT_TRUE(motion->on(), 5000);
    EXPECT_EQ(changes, 3);
    EXPECT_EQ(portal.reads, 1);
}

TEST_F(ReduceMotionTest, AnOldPortalIsReadThroughItsOlderMethod) {
    portal.animations = false;
    portal.old = true;
    servePortal();
    auto motion = makeReduceMotion(m_address);
    EXPECT_TRUE(::velmor::test::waitFor([&] { return motion->on(); }, 5000));
}

TEST_F(ReduceMotionTest, WithoutAPortalMotionIsNotReduced) {
    auto motion = makeReduceMotion(m_address);
    // The bus's answer to the first read (an error: no portal) is in once its watcher is gone.
    auto* object = dynamic_cast<QObject*>(motion.get());
    ASSERT_NE(object, nullptr);
    VELMOR_WAIT_TRUE(object->findChildren<QDBusPendingCallWatcher*>().isEmpty(), 5000);
    EXPECT_FALSE(motion->on());
    auto nowhere = makeReduceMotion("unix:path=/nonexistent/velmor-bus");
    EXPECT_FALSE(nowhere->on());
}

}  // namespace
}  // namespace velmor
