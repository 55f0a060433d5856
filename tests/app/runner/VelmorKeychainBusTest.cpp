// The keychain layer against a real session bus of its own: first with nothing on it (nobody
// answers), then with gnome-keyring on it, open and then locked. The bus is the process's session
// bus, so the whole story is one test.
#include <gtest/gtest.h>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <optional>

#include "Velmor/runner/VelmorKeychain.h"
#include "tests/support/WaitFor.h"

namespace velmor {
namespace {

constexpr int kWaitMs = 60000;

// A bus that starts nothing on demand: no service folders, so only what the test runs is on it.
constexpr const char* kBusConfig =
    R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:path=@SOCKET@</listen>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
)";

class EmptyBus {
public:
    explicit EmptyBus(const QString& dir) {
        const QString config = dir + "/bus.conf";
        std::ofstream(config.toStdString())
            << QString::fromLatin1(kBusConfig).replace("@SOCKET@", dir + "/bus").toStdString();
        m_daemon.start("dbus-daemon",
                       {"--config-file=" + config, "--nofork", "--nopidfile", "--print-address=1"});
        if (m_daemon.waitForReadyRead(kWaitMs)) address = QString::fromUtf8(m_daemon.readLine()).trimmed();
    }
    // The keyring library's session connection ends the process when its bus goes away, so the
    // bus may end only with the process.
    void endAtExit() {
        static pid_t pid = 0;
        pid = static_cast<pid_t>(m_daemon.processId());
        if (pid > 0) std::atexit([] { ::kill(pid, SIGKILL); });
    }
    QString address;

private:
    QProcess m_daemon;
};

// gnome-keyring's Secret Service alone, its files under `home`; given a password it opens (making
// the login keyring when there is none), without one its keyring stays locked.
class Keyring {
public:
    Keyring(const QString& home, const QString& address, std::optional<QByteArray> password) {
        QProcessEnvironment env;
        env.insert("PATH", qEnvironmentVariable("PATH"));
        env.insert("HOME", home);
        env.insert("XDG_DATA_HOME", home + "/data");
        env.insert("XDG_CONFIG_HOME", home + "/config");
        env.insert("XDG_CACHE_HOME", home + "/cache");
        env.insert("XDG_RUNTIME_DIR", home + "/run");
        env.insert("DBUS_SESSION_BUS_ADDRESS", address);
        env.insert("LANG", "C.UTF-8");
        m_daemon.setProcessEnvironment(env);
        QStringList args{"--foreground", "--components=secrets"};
        if (password) args << "--unlock";
        m_daemon.start("gnome-keyring-daemon", args);
        if (!m_daemon.waitForStarted(kWaitMs)) return;
        if (password) m_daemon.write(*password);
        m_daemon.closeWriteChannel();
    }
    ~Keyring() {
        m_daemon.terminate();
        if (!m_daemon.waitForFinished(kWaitMs)) {
            m_daemon.kill();
            m_daemon.waitForFinished(kWaitMs);
        }
    }

private:
    QProcess m_daemon;
};

bool secretsOwned() {
    QDBusMessage ask = QDBusMessage::createMethodCall("org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                      "org.freedesktop.DBus", "NameHasOwner");
    ask << QStringLiteral("org.freedesktop.secrets");
    const QDBusMessage reply = QDBusConnection::sessionBus().call(ask);
    return reply.type() == QDBusMessage::ReplyMessage && reply.arguments().value(0).toBool();
}

VelmorKeyRead readKey(VelmorKeychain& keychain, const std::string& account) {
    std::optional<VelmorKeyRead> got;
    keychain.read(account, [&](VelmorKeyRead r) { got = std::move(r); });
    EXPECT_TRUE(::velmor::test::waitFor([&] { return got.has_value(); }, kWaitMs)) << account;
    return got.value_or(VelmorKeyRead{});
}

bool lookKey(VelmorKeychain& keychain, const std::string& account) {
    std::optional<bool> got;
    keychain.look(account, [&](bool answers) { got = answers; });
    EXPECT_FALSE(got) << "the look answered before the bus did";
    EXPECT_TRUE(::velmor::test::waitFor([&] { return got.has_value(); }, kWaitMs)) << account;
    return got.value_or(false);
}

// Owns the Secret Service's name and never answers a call: a keyring that hangs.
class HungKeyring : public QDBusVirtualObject {
public:
    bool handleMessage(const QDBusMessage& message, const QDBusConnection&) override {
        if (message.type() == QDBusMessage::MethodCallMessage) ++calls;
        return true;
    }
    QString introspect(const QString&) const override { return {}; }
    int calls = 0;
};

VelmorKeyStore::SaveOutcome saveKey(VelmorKeychain& keychain, const std::string& account,
                                    const std::string& key) {
    std::optional<VelmorKeyStore::SaveOutcome> got;
    keychain.save(account, key, [&](VelmorKeyStore::SaveOutcome o) { got = o; });
    EXPECT_TRUE(::velmor::test::waitFor([&] { return got.has_value(); }, kWaitMs)) << account;
    return got.value_or(VelmorKeyStore::SaveOutcome::Failed);
}

TEST(VelmorKeychainBus, NobodyAnsweringIsNotALockedKeyringAndALockedOneIsNotAMissingKey) {
    for (const char* tool : {"dbus-daemon", "gnome-keyring-daemon"}) {
        if (QStandardPaths::findExecutable(tool).isEmpty()) GTEST_SKIP() << tool << " is not installed";
    }
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    for (const char* sub : {"data", "config", "cache", "run"}) ASSERT_TRUE(QDir(dir.path()).mkpath(sub));
    QFile::setPermissions(dir.path() + "/run",
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    // Never destroyed (see endAtExit); held here so that it counts as still in use.
    static EmptyBus* kept = nullptr;
    kept = new EmptyBus(dir.path());
    EmptyBus& bus = *kept;
    bus.endAtExit();
    ASSERT_FALSE(bus.address.isEmpty()) << "dbus-daemon did not start";
    const QByteArray before = qgetenv("DBUS_SESSION_BUS_ADDRESS");
    qputenv("DBUS_SESSION_BUS_ADDRESS", bus.address.toUtf8());
    struct Restore {
        QByteArray value;
        ~Restore() {
            if (value.isNull())
                qunsetenv("DBUS_SESSION_BUS_ADDRESS");
            else
                qputenv("DBUS_SESSION_BUS_ADDRESS", value);
        }
    } restore{before};
    std::vector<std::string> logged;
    VelmorKeychain keychain([&](const std::string& line) { logged.push_back(line); });

    // Nothing on the bus: nobody answered, for a read and for a save alike.
    VelmorKeyRead r = readKey(keychain, "anthropic");
    EXPECT_TRUE(r.noKeyring);
    EXPECT_FALSE(r.notOpened);
    EXPECT_FALSE(r.key);
    EXPECT_EQ(saveKey(keychain, "anthropic", "sk-bus-test-1234"), VelmorKeyStore::SaveOutcome::NoKeyring);
    EXPECT_FALSE(lookKey(keychain, "anthropic"));

    // A keyring that owns its name but never answers: the look is answered once the wait for it
    // ends, and the main loop turns all the while.
    {
        QDBusConnection hung = QDBusConnection::connectToBus(bus.address, "hung-keyring");
        HungKeyring keyring;
        ASSERT_TRUE(
            hung.registerVirtualObject("/org/freedesktop/secrets", &keyring, QDBusConnection::SubPath));
        ASSERT_TRUE(hung.registerService("org.freedesktop.secrets"));
        std::optional<bool> got;
        int turns = 0;
        QTimer ticking;
        QObject::connect(&ticking, &QTimer::timeout, [&] { ++turns; });
        ticking.start(0);
        keychain.look("anthropic", [&](bool answers) { got = answers; });
        ASSERT_TRUE(::velmor::test::waitFor([&] { return got.has_value(); }, kWaitMs));
        EXPECT_TRUE(*got) << "a keyring that owns its name answers, if slowly";
        EXPECT_GT(turns, 2);
        EXPECT_EQ(keyring.calls, 1);
        hung.unregisterService("org.freedesktop.secrets");
        hung.unregisterObject("/org/freedesktop/secrets", QDBusConnection::UnregisterTree);
    }
    QDBusConnection::disconnectFromBus("hung-keyring");
    ASSERT_TRUE(::velmor::test::waitFor([] { return !secretsOwned(); }, kWaitMs));

    {
        Keyring open(dir.path(), bus.address, QByteArray("velmor-unit-keyring"));
        ASSERT_TRUE(::velmor::test::waitFor(secretsOwned, kWaitMs)) << "gnome-keyring never took its name";
        EXPECT_EQ(saveKey(keychain, "anthropic", "sk-bus-test-1234"), VelmorKeyStore::SaveOutcome::Kept);
        r = readKey(keychain, "anthropic");
        EXPECT_EQ(r.key, std::string("sk-bus-test-1234"));
        EXPECT_FALSE(r.noKeyring || r.notOpened);
        // An open keyring without the item: simply no key yet.
        r = readKey(keychain, "openrouter");
        EXPECT_FALSE(r.key || r.noKeyring || r.notOpened);
        EXPECT_TRUE(lookKey(keychain, "anthropic"));
        EXPECT_TRUE(lookKey(keychain, "openrouter"));
    }
    ASSERT_TRUE(::velmor::test::waitFor([] { return !secretsOwned(); }, kWaitMs));

    // The same keyring files, locked, with no prompt to unlock them: the key is there but unread.
    Keyring locked(dir.path(), bus.address, std::nullopt);
    ASSERT_TRUE(::velmor::test::waitFor(secretsOwned, kWaitMs)) << "gnome-keyring never took its name";
    // Looking opens nothing: the keyring answers and stays locked.
    EXPECT_TRUE(lookKey(keychain, "anthropic"));
    r = readKey(keychain, "anthropic");
    EXPECT_TRUE(r.notOpened);
    EXPECT_FALSE(r.noKeyring);
    EXPECT_FALSE(r.key);
    r = readKey(keychain, "openrouter");
    EXPECT_FALSE(r.key || r.noKeyring || r.notOpened) << "an item that was never kept reads as locked";
    EXPECT_EQ(saveKey(keychain, "anthropic", "sk-bus-test-5678"), VelmorKeyStore::SaveOutcome::Failed);

    for (const auto& line : logged) EXPECT_EQ(line.find("sk-bus-test"), std::string::npos) << line;
}

}  // namespace
}  // namespace velmor
