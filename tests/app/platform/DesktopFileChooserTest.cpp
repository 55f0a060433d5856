// The desktop's file dialog through a stand-in portal on a private bus: what the dialog is asked
// for, the paths of its answer, a cancel, a refusal and a portal that is not there.
#include <gtest/gtest.h>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QDBusVirtualObject>
#include <QProcess>
#include <QTimer>
#include <QVariantMap>

#include "platform/filechooser/DesktopFileChooser.h"

namespace velmor {
namespace {

// Runs a dbus-daemon as a child process for the lifetime of the object. The daemon prints its
// address to standard output, and the constructor waits up to five seconds for that line. If
// nothing arrives, address stays empty, so a test must check it before connecting.
class ChooserPrivateBus {
public:
    ChooserPrivateBus() {
        // With --nofork the daemon stays this direct child, so the kill in the destructor reaches
        // it.
        m_daemon.start("dbus-daemon", {"--session", "--nofork", "--nopidfile", "--print-address=1"});
        if (m_daemon.waitForReadyRead(5000)) address = QString::fromUtf8(m_daemon.readLine()).trimmed();
    }
    ~ChooserPrivateBus() {
        m_daemon.kill();
        m_daemon.waitForFinished(2000);
    }
    QString address;

private:
    QProcess m_daemon;
};

enum class Portal { Picks, Cancels, Refuses };

// Answers OpenFile and SaveFile with the request path the portal documents, then sends the
// Response on it a turn later, as a dialog the person answered would.
class StandInPortal : public QDBusVirtualObject {
public:
    explicit StandInPortal(Portal how) : m_how(how) {}
    // Returning true claims the message as handled; false leaves the reply to Qt. The title and
    // options of the last call are kept in public members for the test to compare.
    bool handleMessage(const QDBusMessage& m, const QDBusConnection& c) override {
        if (m.interface() == "org.freedesktop.DBus.Properties" && m.member() == "Get") {
            // Each property read gets 4, whichever name was asked for. The value is wrapped in
            // QDBusVariant because Properties.Get returns a variant.
            c.send(m.createReply(QVariant::fromValue(QDBusVariant(4u))));
            return true;
        }
        if (m.member() != "OpenFile" && m.member() != "SaveFile") return false;
        method = m.member();
        title = m.arguments().value(1).toString();
        // A nested map arrives still marshalled as a QDBusArgument, so it needs qdbus_cast to
        // become a QVariantMap.
        options = qdbus_cast<QVariantMap>(m.arguments().value(2));
        if (m_how == Portal::Refuses) {
            c.send(m.createErrorReply("org.freedesktop.portal.Error.NotAllowed", "no"));
            return true;
        }
        // Dots are not allowed in an object path, so a sender of ":1.5" becomes "1_5". With the
        // caller's handle_token added, the caller can work out the same path before the reply
        // comes.
        QString sender = m.service().mid(1);
        sender.replace('.', '_');
        const QString path = "/org/freedesktop/portal/desktop/request/" + sender + "/" +
                             options.value("handle_token").toString();
        c.send(m.createReply(QVariant::fromValue(QDBusObjectPath(path))));
        // The lambda runs after this method has returned, so it holds copies of the connection,
        // path and outcome and does not touch the portal object. The zero timer fires only once
        // the event loop runs again, which puts the signal after the reply.
        QTimer::singleShot(0, [c, path, how = m_how] {
            QDBusMessage response =
                QDBusMessage::createSignal(path, "org.freedesktop.portal.Request", "Response");
            const QStringList uris{"file:///home/ana/code", "file:///home/ana/notes%20old"};
            // Code 0 means the request succeeded and 1 that the person cancelled; a cancel carries
            // an empty uris list.
            response << (how == Portal::Picks ? 0u : 1u)
                     << QVariantMap{{"uris", how == Portal::Picks ? uris : QStringList{}}};
            QDBusConnection(c).send(response);
        });
        return true;
    }
    QString introspect(const QString&) const override { return {}; }

    QString method, title;
    QVariantMap options;

private:
    Portal m_how;
};

using Kind = DesktopFileChooser::Answer::Kind;

TEST(DesktopFileChooser, AsksThePortalAndTakesItsAnswer) {
    struct Case {
        Portal how;
        bool save;
        Kind kind;
        std::vector<std::string> paths;
    };
    // The same two places as the portal's URIs, now as local paths, with "%20" decoded to a space.
    const std::vector<std::string> picked{"/home/ana/code", "/home/ana/notes old"};
    for (const Case& c :
         {Case{Portal::Picks, false, Kind::Chosen, picked}, Case{Portal::Picks, true, Kind::Chosen, picked},
          Case{Portal::Cancels, false, Kind::Cancelled, {}},
          Case{Portal::Refuses, false, Kind::Unavailable, {}}}) {
        // Gives each case its own number in a failure: 0 and 1 for picking with open and save, 2
        // for the cancel, 4 for the refusal.
        SCOPED_TRACE(static_cast<int>(c.how) * 2 + c.save);
        ChooserPrivateBus bus;
        ASSERT_FALSE(bus.address.isEmpty()) << "no dbus-daemon";
        QDBusConnection service = QDBusConnection::connectToBus(bus.address, "stand-in-portal");
        StandInPortal portal(c.how);
        // The object is registered before the service name, so anyone who finds the name also
        // finds something answering behind it.
        ASSERT_TRUE(service.registerVirtualObject("/org/freedesktop/portal/desktop", &portal));
        ASSERT_TRUE(service.registerService("org.freedesktop.portal.Desktop"));
        {
            // The inner scope destroys the chooser before its connection is closed by name below.
            auto chooser = makeDesktopFileChooser(QDBusConnection::connectToBus(bus.address, "chooser-app"));
            EXPECT_TRUE(chooser->available());
            // The stand-in says version 4: its open dialogs start in the folder asked for.
            EXPECT_TRUE(chooser->opensInFolder());
            const auto answer = chooser->choose({.save = c.save,
                                                 .title = "Folders of Projects",
                                                 .acceptLabel = "Let Velmor See These",
                                                 .folder = "/home/ana",
                                                 .name = "Ana Velmor",
                                                 .directory = true,
                                                 .multiple = true});
            EXPECT_EQ(answer.kind, c.kind);
            EXPECT_EQ(answer.paths, c.paths);
            EXPECT_EQ(portal.method, c.save ? "SaveFile" : "OpenFile");
            EXPECT_EQ(portal.title, "Folders of Projects");
            EXPECT_EQ(portal.options.value("accept_label").toString(), "Let Velmor See These");
            // The folder travels as bytes with a closing null: nine characters plus one. The
            // explicit length of 10 is needed, since a QByteArray built from the literal alone
            // would stop before the null.
            EXPECT_EQ(portal.options.value("current_folder").toByteArray(), QByteArray("/home/ana\0", 10));
            // The suggested name is checked only for saving, and the directory and multiple flags
            // only for opening, although each Ask sets all three.
            if (c.save) {
                EXPECT_EQ(portal.options.value("current_name").toString(), "Ana Velmor");
            } else {
                EXPECT_TRUE(portal.options.value("directory").toBool());
                EXPECT_TRUE(portal.options.value("multiple").toBool());
            }
        }
        service.unregisterService("org.freedesktop.portal.Desktop");
        service.unregisterObject("/org/freedesktop/portal/desktop");
        // Connection names are shared across the process, and connectToBus returns an existing
        // connection of the same name. Without these two calls the next case would get a
        // connection to the previous, already killed daemon instead of its own bus.
        QDBusConnection::disconnectFromBus("stand-in-portal");
        QDBusConnection::disconnectFromBus("chooser-app");
    }
}

// The bus itself works here, but no one registers the portal's service name on it. choose() must
// then return Unavailable, the same kind a refusal gives, even for a default Ask.
TEST(DesktopFileChooser, WithoutAPortalNothingIsAvailable) {
    ChooserPrivateBus bus;
    ASSERT_FALSE(bus.address.isEmpty()) << "no dbus-daemon";
    {
        auto chooser = makeDesktopFileChooser(QDBusConnection::connectToBus(bus.address, "lonely-app"));
        EXPECT_FALSE(chooser->available());
        EXPECT_EQ(chooser->choose(DesktopFileChooser::Ask{}).kind, Kind::Unavailable);
    }
    QDBusConnection::disconnectFromBus("lonely-app");
}

}  // namespace
}  // namespace velmor
