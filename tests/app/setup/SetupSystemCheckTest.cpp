// The look at this system's tools and notification server runs off the main thread: asking
// returns at once, the answer lands later on the main thread, and asks made meanwhile fold into
// one more look.
#include "Velmor/setup/SetupSystemCheck.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDir>
#include <QProcess>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QThreadPool>
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>
#include <new>
#include "tests/app/runner/FakeKeyStore.h"
#include "tests/support/WaitFor.h"

namespace velmor {
namespace {

// A look that waits until the test lets it go, as a slow bus or PATH would.
struct HeldLook {
    std::mutex lock;
    std::condition_variable cv;
    int released = 0;
    std::atomic<int> looks{0};
    SetupSystemCheck::Found answer;

    std::atomic<int> answered{0};

    SetupSystemCheck::Look look() {
        return [this] { return lookOnce(); };
    }
    // The worker keeps the look alive: a check gone before its look returns must not leave the
    // worker waking on a freed lock.
    static SetupSystemCheck::Look kept(const std::shared_ptr<HeldLook>& held) {
        return [held] { return held->lookOnce(); };
    }
    SetupSystemCheck::Found lookOnce() {
        std::unique_lock hold(lock);
        const int mine = looks++;
        cv.wait(hold, [&] { return released > mine; });
        ++answered;
        return answer;
    }
    void release() {
        std::lock_guard hold(lock);
        ++released;
        cv.notify_all();
    }
};

TEST(SetupSystemCheck, AskingNeverWaitsForTheLook) {
    HeldLook held;
    held.answer.missingTools = {"socat"};
    held.answer.noticeServer = false;
    SetupSystemCheck check(held.look());
    QSignalSpy changed(&check, &SetupSystemCheck::changed);

    check.ask();  // returns while the look is held
    EXPECT_TRUE(check.looking());
    EXPECT_FALSE(check.found());
    check.ask();
    check.ask();  // both fold into one more look
    held.release();
    VELMOR_WAIT_TRUE(check.found().has_value(), 30000);
    EXPECT_EQ(check.found()->missingTools, std::vector<std::string>{"socat"});
    EXPECT_EQ(check.found()->noticeServer, std::optional<bool>(false));
    EXPECT_EQ(changed.count(), 1);
    EXPECT_TRUE(check.looking()) << "the asks made meanwhile look again";

    // The same answer again changes nothing; a new one is told.
    held.release();
    VELMOR_WAIT_TRUE(!check.looking(), 30000);
    EXPECT_EQ(held.looks.load(), 2);
    EXPECT_EQ(changed.count(), 1);
    held.answer.missingTools.clear();
    check.ask();
    held.release();
    VELMOR_WAIT_EQ(changed.count(), 2, 30000);
    EXPECT_TRUE(check.found()->missingTools.empty());
}

TEST(SetupSystemCheck, AnAnswerAfterTheCheckWentIsDropped) {
    auto held = std::make_shared<HeldLook>();
    // The check lives in room of the test's own, so what lands after it went can be seen: the
    // room is marked once the check is gone and must keep its mark.
    alignas(SetupSystemCheck) unsigned char room[sizeof(SetupSystemCheck)];
    auto* check = new (room) SetupSystemCheck(HeldLook::kept(held));
    check->ask();
    VELMOR_WAIT_EQ(held->looks.load(), 1, 30000);
    check->~SetupSystemCheck();
    std::memset(room, 0xA5, sizeof room);
    held->release();
    VELMOR_WAIT_EQ(held->answered.load(), 1, 30000);
    // The worker has queued its answer to the main thread; the drain runs it there.
    QThreadPool::globalInstance()->waitForDone();
    test::drainEvents();
    EXPECT_TRUE(std::all_of(std::begin(room), std::end(room), [](unsigned char b) { return b == 0xA5; }))
        << "the answer landed on the gone check";
}

// The keyring is asked with every look, so "Check Again" on the keyring line asks it again; its
// answer raises the line, and an answer of nothing to ask (no key route) clears what was known.
TEST(SetupSystemCheck, EveryAskAsksTheKeyringAgain) {
    std::vector<std::function<void(std::optional<bool>)>> pending;
    SetupSystemCheck check(
        [] { return SetupSystemCheck::Found{}; },
        [&pending](std::function<void(std::optional<bool>)> done) { pending.push_back(std::move(done)); });
    QSignalSpy changed(&check, &SetupSystemCheck::changed);
    check.ask();
    ASSERT_EQ(pending.size(), 1u);
    EXPECT_EQ(check.keyringAnswers(), std::nullopt);
    check.ask();  // folded into one more ask once this one answers
    EXPECT_EQ(pending.size(), 1u);
    pending[0](false);
    EXPECT_EQ(check.keyringAnswers(), std::optional<bool>(false));
    ASSERT_EQ(pending.size(), 2u) << "the ask made meanwhile asks again";
    pending[1](true);
    EXPECT_EQ(check.keyringAnswers(), std::optional<bool>(true));
    check.ask();  // "Check Again"
    ASSERT_EQ(pending.size(), 3u);
    pending[2](std::nullopt);
    EXPECT_EQ(check.keyringAnswers(), std::nullopt);
    VELMOR_WAIT_TRUE(!check.looking() && check.found().has_value(), 30000);
    EXPECT_GE(changed.count(), 3);
}

// The keyring line is asked at every showing of the home view: it only looks, never reads the key
// (a read of a locked keyring asks the person to unlock it), and asks nothing off a key route.
TEST(SetupSystemCheck, TheKeyringLineLooksWithoutReadingTheKey) {
    struct Case {
        const char* name;
        std::optional<std::string> account;
        bool noKeyring;
        std::optional<bool> want;
    };
    const Case cases[] = {
        {"a keyring answers", "anthropic", false, true},
        {"no keyring", "anthropic", true, false},
        {"a route without a key", std::nullopt, false, std::nullopt},
    };
    for (const Case& c : cases) {
        test::FakeKeyStore keys;
        keys.noKeyring = c.noKeyring;
        keys.items["anthropic"] = "sk-kept";
        SetupSystemCheck check([] { return SetupSystemCheck::Found{}; },
                               SetupSystemCheck::keyringOf(&keys, [&c] { return c.account; }));
        for (int showing = 0; showing < 3; ++showing) {
            check.ask();
            if (c.account) {
                VELMOR_WAIT_EQ(keys.looks, showing + 1, 30000);
            }
            QCoreApplication::processEvents();  // the store answers on the next turn
            EXPECT_EQ(check.keyringAnswers(), c.want) << c.name;
        }
        EXPECT_EQ(keys.reads, 0) << c.name;
        EXPECT_EQ(keys.looks, c.account ? 3 : 0) << c.name;
    }
}

// A bus of the test's own; `services` holds the service files of names it starts on demand.
class ServiceBus {
public:
    explicit ServiceBus(const QString& dir, bool notificationsOnDemand) {
        const QString services = dir + "/services";
        QDir().mkpath(services);
        if (notificationsOnDemand) {
            std::ofstream((services + "/org.freedesktop.Notifications.service").toStdString())
                << "[D-BUS Service]\nName=org.freedesktop.Notifications\nExec=/bin/false\n";
        }
        const QString config = dir + "/bus.conf";
        std::ofstream(config.toStdString())
            << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
               " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
               "<busconfig><type>session</type><listen>unix:path="
            << (dir + "/bus").toStdString() << "</listen><servicedir>" << services.toStdString()
            << "</servicedir><policy context=\"default\"><allow send_destination=\"*\"/>"
               "<allow receive_sender=\"*\"/><allow own=\"*\"/>"
               "</policy></busconfig>\n";
        m_daemon.start("dbus-daemon",
                       {"--config-file=" + config, "--nofork", "--nopidfile", "--print-address=1"});
        if (m_daemon.waitForReadyRead(30000)) address = QString::fromUtf8(m_daemon.readLine()).trimmed();
    }
    ~ServiceBus() {
        m_daemon.kill();
        m_daemon.waitForFinished(5000);
    }
    QString address;

private:
    QProcess m_daemon;
};

// A notification server the bus starts on demand (dunst ships only a service file) counts as there;
// a bus with neither a running one nor a service file has none.
TEST(SetupSystemCheck, ANoticeServerStartedOnDemandCountsAsThere) {
    if (QStandardPaths::findExecutable("dbus-daemon").isEmpty())
        GTEST_SKIP() << "dbus-daemon is not installed";
    for (bool onDemand : {true, false}) {
        SCOPED_TRACE(onDemand ? "a service file" : "nothing");
        QTemporaryDir dir;
        ASSERT_TRUE(dir.isValid());
        ServiceBus bus(dir.path(), onDemand);
        ASSERT_FALSE(bus.address.isEmpty()) << "dbus-daemon did not start";
        const QString name =
            onDemand ? QStringLiteral("notice-check-on-demand") : QStringLiteral("notice-check-none");
        std::optional<bool> present;
        bool connected = false;
        {
            const QDBusConnection connection = QDBusConnection::connectToBus(bus.address, name);
            connected = connection.isConnected();
            present = SetupSystemCheck::noticeServerOn(connection);
        }
        QDBusConnection::disconnectFromBus(name);
        ASSERT_TRUE(connected);
        EXPECT_EQ(present, std::optional<bool>(onDemand));
    }
}

}  // namespace
}  // namespace velmor
