// Desktop notices against a recording notification server of ours on a private bus.
#include <gtest/gtest.h>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusError>
#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <QProcess>
#include <QTest>
#include <QVariantMap>
#include <vector>

#include "platform/notices/DesktopNotices.h"
#include "tests/support/WaitFor.h"

namespace velmor {
namespace {

constexpr const char* kPath = "/org/freedesktop/Notifications";
constexpr const char* kInterface = "org.freedesktop.Notifications";

// Runs a dbus-daemon of its own as a child process for as long as the object lives. The address
// stays empty when no line comes within five seconds, and Rig checks for that.
class PrivateBus {
public:
    PrivateBus() {
        m_daemon.start("dbus-daemon", {"--session", "--nofork", "--nopidfile", "--print-address=1"});
        // The daemon prints its address on descriptor 1, its standard output, so the first line
        // read is the address and trimming drops the newline.
        if (m_daemon.waitForReadyRead(5000)) address = QString::fromUtf8(m_daemon.readLine()).trimmed();
    }
    ~PrivateBus() {
        m_daemon.kill();
        m_daemon.waitForFinished(2000);
    }
    QString address;

private:
    QProcess m_daemon;
};

// Records every Notify and CloseNotification; offers markup or not.
class RecordingServer : public QDBusVirtualObject {
public:
    struct Notice {
        uint replaces;
        QString title;
        QString body;
        QVariantMap hints;
        QStringList actions;
    };

    // Plays the server for each call on the path. Returning true claims the message even where no
    // reply is sent, which is how Silent leaves the caller waiting; returning false leaves an
    // unknown member to Qt.
    bool handleMessage(const QDBusMessage& m, const QDBusConnection& c) override {
        const auto args = m.arguments();
        if (m.member() == "GetCapabilities") {
            ++asked;
            QStringList caps{"actions", "body"};
            if (markup) caps << "body-markup";
            if (capabilities == Capabilities::Answer) c.send(m.createReply(caps));
            if (capabilities == Capabilities::Fail) c.send(m.createErrorReply(QDBusError::Failed, "broken"));
        } else if (m.member() == "Notify") {
            // The hints arrive as a still packed QDBusArgument, so they need qdbus_cast, while the
            // plain arguments convert straight from their QVariant.
            notices.push_back({args.value(1).toUInt(), args.value(3).toString(), args.value(4).toString(),
                               qdbus_cast<QVariantMap>(args.value(6)), args.value(5).toStringList()});
            // A replacement answers with the id it replaces and a fresh notice takes the next
            // number. From lastId 0, two fresh notices get 1 and 2, and replacing 2 answers 2
            // again. Zero is never handed out, so the tests can read it as not posted.
            const uint id = notices.back().replaces ? notices.back().replaces : ++lastId;
            c.send(m.createReply(id));
        } else if (m.member() == "CloseNotification") {
            closedIds.push_back(args.value(0).toUInt());
            c.send(m.createReply());
        } else {
            return false;
        }
        return true;
    }
    QString introspect(const QString&) const override { return {}; }

    // How GetCapabilities is met: answered, failed, or never answered at all.
    enum class Capabilities { Answer, Fail, Silent };
    Capabilities capabilities = Capabilities::Answer;
    // Counts each ask, whether or not it is answered, so a repeated ask shows up even with a
    // Silent server.
    int asked = 0;
    bool markup = false;
    uint lastId = 0;
    std::vector<Notice> notices;
    std::vector<uint> closedIds;
};

// Broadcasts a signal from the given connection, so a test chooses the sender the app sees. The
// second value goes out as its own type, a string for an action or a uint for a close reason, and
// not as a D-Bus variant.
void emitFrom(QDBusConnection& from, const char* name, uint id, const QVariant& second) {
    QDBusMessage signal = QDBusMessage::createSignal(kPath, kInterface, name);
    signal << id << second;
    from.send(signal);
}

// One bus with three connections: the app under test, the server that may own the name, and a
// stranger that never does. Member order matters: the bus comes first because the connections
// below it read its address as they are initialised, and it is destroyed last.
struct Rig {
    Rig() {
        EXPECT_FALSE(bus.address.isEmpty()) << "no dbus-daemon";
        notices = makeDesktopNotices(QDBusConnection::connectToBus(bus.address, "app"));
        notices->setOnClicked([this](unsigned id) { clicked.push_back(id); });
        notices->setOnClosed([this](unsigned id, unsigned) { closed.push_back(id); });
    }
    ~Rig() {
        // The notices go first, as their handlers write to clicked and closed through this.
        notices.reset();
        stopServer();
        // Qt keeps connections by name for the whole process. Without this the next Rig would be
        // given these old connections, tied to a bus that has ended.
        for (const char* n : {"app", "server", "stranger"}) QDBusConnection::disconnectFromBus(n);
    }
    void startServer() {
        // The object is registered before the name, so whoever sees the name appear already finds
        // something to call there.
        EXPECT_TRUE(server.registerVirtualObject(kPath, &recorder));
        EXPECT_TRUE(server.registerService("org.freedesktop.Notifications"));
    }
    // Gives up the name but keeps the connection and the recorder, so startServer can run again
    // with the earlier notices and lastId still in place.
    void stopServer() {
        server.unregisterService("org.freedesktop.Notifications");
        server.unregisterObject(kPath);
    }

    PrivateBus bus;
    QDBusConnection server = QDBusConnection::connectToBus(bus.address, "server");
    QDBusConnection stranger = QDBusConnection::connectToBus(bus.address, "stranger");
    RecordingServer recorder;
    std::unique_ptr<DesktopNotices> notices;
    std::vector<uint> clicked, closed;
};

TEST(DesktopNotices, PostsWithSoundOrSilentAndEscapesWhereMarkupIsRead) {
    for (bool markup : {false, true}) {
        Rig rig;
        EXPECT_FALSE(rig.notices->serverPresent());
        EXPECT_EQ(rig.notices->postNow({"T", "b", {}, 0}), 0u) << "no server: nothing posted";
        // Set before the name appears, so the first capability answer already carries the right
        // list.
        rig.recorder.markup = markup;
        rig.startServer();
        EXPECT_TRUE(rig.notices->serverPresent());

        const uint first = rig.notices->postNow({"Dentist", "<b>Call</b> & go", "/x/velmor-reminder.wav", 0});
        EXPECT_NE(first, 0u);
        uint second = 0;
        rig.notices->post({"Water", "Drink", {}, 0}, [&](unsigned id) { second = id; });
        ASSERT_TRUE(::velmor::test::waitFor([&] { return second != 0; }, 3000));
        // Fatal on purpose: the lines below index into the list.
        ASSERT_EQ(rig.recorder.notices.size(), 2u);
        const auto& a = rig.recorder.notices[0];
        EXPECT_EQ(a.title, "Dentist");
        // The same text is expected both ways: a server that reads markup must get it escaped,
        // while one that doesn't would show the entities literally.
        EXPECT_EQ(a.body, markup ? "&lt;b&gt;Call&lt;/b&gt; &amp; go" : "<b>Call</b> & go");
        EXPECT_EQ(a.hints.value("sound-file").toString(), "/x/velmor-reminder.wav");
        EXPECT_FALSE(a.hints.contains("suppress-sound"));
        EXPECT_TRUE(a.actions.contains("default"));
        // The second notice named no sound file, so it must ask for silence and not leave the
        // choice to the server.
        EXPECT_TRUE(rig.recorder.notices[1].hints.value("suppress-sound").toBool());

        // Replacing in place keeps the id.
        EXPECT_EQ(rig.notices->postNow({"Water", "Drink now", {}, second}), second);
        rig.notices->close(first);
        rig.notices->close(999);  // not ours: never sent
        // A call after the closes comes back only once the server has read them.
        EXPECT_NE(rig.notices->postNow({"After", "the closes", {}, 0}), 0u);
        // Only the first id may be here; 999 was never handed out, as this server counts up from
        // 1.
        EXPECT_EQ(rig.recorder.closedIds, (std::vector<uint>{first}));
    }
}

// A server that fails the capability ask, or never answers it, is asked once: every post still
// goes out, escaped, and none of them waits on the main thread for the answer.
TEST(DesktopNotices, AFailedCapabilityAskIsKeptAndPostsStillGoOut) {
    for (auto capabilities : {RecordingServer::Capabilities::Fail, RecordingServer::Capabilities::Silent}) {
        Rig rig;
        rig.recorder.capabilities = capabilities;
        rig.startServer();
        std::vector<unsigned> ids;
        for (int i = 0; i < 3; ++i)
            rig.notices->post({"T", "a & b", {}, 0}, [&](unsigned id) { ids.push_back(id); });
        // Nothing has run the event loop since the posts, so an id here would mean that post had
        // called back before returning.
        EXPECT_TRUE(ids.empty());
        // The long limit leaves room for the Silent pass, where no answer to the ask ever comes.
        VELMOR_WAIT_EQ(ids.size(), 3u, 30000);
        EXPECT_NE(rig.notices->postNow({"T", "c < d", {}, 0}), 0u);
        EXPECT_EQ(rig.recorder.asked, 1);
        for (unsigned id : ids) EXPECT_NE(id, 0u);
        ASSERT_EQ(rig.recorder.notices.size(), 4u);
        for (int i = 0; i < 3; ++i) EXPECT_EQ(rig.recorder.notices[i].body, "a &amp; b");
        // The first three notices are the posts and the fourth is the postNow, so both ways of
        // posting are checked for escaping.
        EXPECT_EQ(rig.recorder.notices[3].body, "c &lt; d");
    }
}

// Sends signals that must be ignored first and the genuine ones last. Once the genuine closing is
// heard, the earlier ones have been dealt with, so exact lists prove that none of them counted.
TEST(DesktopNotices, SignalsCountOnlyFromTheOwnerForOurIds) {
    Rig rig;
    rig.startServer();
    const uint id = rig.notices->postNow({"T", "b", {}, 0});
    ASSERT_NE(id, 0u);

    emitFrom(rig.stranger, "ActionInvoked", id, QString("default"));     // not the owner
    emitFrom(rig.server, "ActionInvoked", id + 50, QString("default"));  // not an id of ours
    emitFrom(rig.server, "ActionInvoked", id, QString("other"));         // not the default action
    emitFrom(rig.stranger, "NotificationClosed", id, 2u);
    // The bus answers the stranger only after routing what it sent before; the owner's signals
    // below then reach the app after the stranger's.
    ASSERT_TRUE(rig.stranger.interface()->isServiceRegistered(kInterface).isValid());

    emitFrom(rig.server, "ActionInvoked", id, QString("default"));
    emitFrom(rig.server, "NotificationClosed", id, 2u);
    // Waits on the closing because it is sent after the click: when it has arrived, the click has
    // too.
    VELMOR_WAIT_TRUE(!rig.closed.empty(), 3000);
    EXPECT_EQ(rig.clicked, (std::vector<uint>{id}));
    EXPECT_EQ(rig.closed, (std::vector<uint>{id}));
    // Once closed, the id is no longer ours: a late repeat counts nothing, and the closing of the
    // next notice, sent after it, counts once.
    emitFrom(rig.server, "NotificationClosed", id, 2u);
    const uint next = rig.notices->postNow({"T", "c", {}, 0});
    ASSERT_NE(next, 0u);
    emitFrom(rig.server, "NotificationClosed", next, 2u);
    VELMOR_WAIT_EQ(rig.closed.size(), 2u, 3000);
    // Had the late repeat counted, the list would hold the first id twice.
    EXPECT_EQ(rig.closed, (std::vector<uint>{id, next}));
}

// The name leaves the bus and comes back on the same connection, and the same notices object must
// follow both changes.
TEST(DesktopNotices, ARestartedServerStillTakesPosts) {
    Rig rig;
    rig.startServer();
    EXPECT_NE(rig.notices->postNow({"a", "1", {}, 0}), 0u);
    rig.stopServer();
    EXPECT_FALSE(rig.notices->serverPresent());
    EXPECT_EQ(rig.notices->postNow({"a", "2", {}, 0}), 0u);
    rig.startServer();
    EXPECT_NE(rig.notices->postNow({"a", "3", {}, 0}), 0u);
    // The recorder outlives the stop, so it holds "1" and "3"; "2" was refused while nobody owned
    // the name.
    EXPECT_EQ(rig.recorder.notices.size(), 2u);
}

}  // namespace
}  // namespace velmor
