// Revealing a file through a file manager of ours on a private bus: the reveal never waits for
// it, and where it refuses, stays silent or is missing, the file's folder opens instead.
#include <gtest/gtest.h>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <QProcess>
#include <QTest>
#include <string>
#include <vector>

#include "platform/reveal/FileReveal.h"
#include "tests/support/WaitFor.h"

namespace velmor {
namespace {

class RevealPrivateBus {
public:
    RevealPrivateBus() {
        m_daemon.start("dbus-daemon", {"--session", "--nofork", "--nopidfile", "--print-address=1"});
        if (m_daemon.waitForReadyRead(5000)) address = QString::fromUtf8(m_daemon.readLine()).trimmed();
    }
    ~RevealPrivateBus() {
        m_daemon.kill();
        m_daemon.waitForFinished(2000);
    }
    QString address;

private:
    QProcess m_daemon;
};

enum class Manager { Shows, Refuses, Silent, Missing };

class StandInFileManager : public QDBusVirtualObject {
public:
    explicit StandInFileManager(Manager how) : m_how(how) {}
    bool handleMessage(const QDBusMessage& m, const QDBusConnection& c) override {
        if (m.member() != "ShowItems") return false;
        shown << m.arguments().value(0).toStringList();
        // A file under /gone is refused even by a manager that shows: it marks where a queue ends.
        const bool gone = shown.last().startsWith("file:///gone/");
        if (m_how == Manager::Shows && !gone) c.send(m.createReply());
        if (m_how == Manager::Shows && gone)
            c.send(m.createErrorReply("org.freedesktop.DBus.Error.Failed", "gone"));
        if (m_how == Manager::Refuses) c.send(m.createErrorReply("org.freedesktop.DBus.Error.Failed", "no"));
        return true;
    }
    QString introspect(const QString&) const override { return {}; }
    QStringList shown;

private:
    Manager m_how;
};

TEST(FileReveal, AsksTheFileManagerWithoutWaitingAndOpensTheFolderWhereItFails) {
    struct Case {
        Manager how;
        bool folderOpens;
    };
    for (const Case& c : {Case{Manager::Shows, false}, Case{Manager::Refuses, true},
                          Case{Manager::Silent, true}, Case{Manager::Missing, true}}) {
        SCOPED_TRACE(static_cast<int>(c.how));
        RevealPrivateBus bus;
        ASSERT_FALSE(bus.address.isEmpty()) << "no dbus-daemon";
        QDBusConnection service = QDBusConnection::connectToBus(bus.address, "fake-file-manager");
        StandInFileManager manager(c.how);
        if (c.how != Manager::Missing) {
            ASSERT_TRUE(service.registerVirtualObject("/org/freedesktop/FileManager1", &manager));
            ASSERT_TRUE(service.registerService("org.freedesktop.FileManager1"));
        }
        std::vector<std::string> opened;
        {
            auto reveal = makeFileReveal(QDBusConnection::connectToBus(bus.address, "reveal-app"),
                                         [&](const std::string& folder) { opened.push_back(folder); });
            reveal->reveal("/home/u/Code/notes.md");
            // Nothing has answered yet: the reveal came back without waiting for the file manager.
            EXPECT_TRUE(opened.empty());
            if (c.how != Manager::Missing) {
                ASSERT_TRUE(::velmor::test::waitFor([&] { return !manager.shown.isEmpty(); }, 20000));
                EXPECT_EQ(manager.shown.value(0), "file:///home/u/Code/notes.md");
            }
            if (c.folderOpens) {
                EXPECT_TRUE(::velmor::test::waitFor([&] { return !opened.empty(); }, 20000));
                EXPECT_EQ(opened, std::vector<std::string>{"/home/u/Code"});
            } else {
                // Answers come in order: once the refusal behind it is heard, the first was too.
                reveal->reveal("/gone/x");
                EXPECT_TRUE(::velmor::test::waitFor([&] { return !opened.empty(); }, 20000));
                EXPECT_EQ(opened, std::vector<std::string>{"/gone"});
            }
        }
        service.unregisterService("org.freedesktop.FileManager1");
        service.unregisterObject("/org/freedesktop/FileManager1");
        QDBusConnection::disconnectFromBus("fake-file-manager");
        QDBusConnection::disconnectFromBus("reveal-app");
    }
}

}  // namespace
}  // namespace velmor
