// logind on the system bus: the manager's PrepareForSleep gives sleep and wake. Lock and unlock
// come from this session's LockedHint property, which every screen locker that talks to logind
// sets, read at the start and followed through PropertiesChanged; the session's Lock and Unlock
// signals count as well. Matching on the service name makes the bus deliver only the signals
// whose sender owns logind's name.

#include <unistd.h>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusVariant>
#include <QObject>
#include <QStringList>
#include <QVariantMap>
#include <atomic>

#include "platform/sleep/SleepWatch.h"

namespace velmor {
namespace {

constexpr const char* kLogindService = "org.freedesktop.login1";
constexpr const char* kLogindPath = "/org/freedesktop/login1";
constexpr const char* kLogindManager = "org.freedesktop.login1.Manager";
constexpr const char* kLogindSession = "org.freedesktop.login1.Session";
constexpr const char* kProperties = "org.freedesktop.DBus.Properties";
constexpr const char* kLockedHint = "LockedHint";

// QtDBus delivers signals to slots, so the watch is a QObject.
class LinuxSleepWatch : public QObject, public SleepWatch {
    Q_OBJECT
public:
    explicit LinuxSleepWatch(QDBusConnection bus) : m_bus(std::move(bus)) {
        if (!m_bus.isConnected()) return;
        m_bus.connect(kLogindService, kLogindPath, kLogindManager, "PrepareForSleep", this,
                      SLOT(prepareForSleep(bool)));
        QDBusMessage call =
            QDBusMessage::createMethodCall(kLogindService, kLogindPath, kLogindManager, "GetSessionByPID");
        call << static_cast<uint>(::getpid());
        auto* pending = new QDBusPendingCallWatcher(m_bus.asyncCall(call), this);
        connect(pending, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* w) {
            QDBusPendingReply<QDBusObjectPath> reply = *w;
            w->deleteLater();
            if (!reply.isError()) watchSession(reply.value().path());
        });
    }

    void setHandler(Handler handler) override { m_handler = std::move(handler); }

public slots:
    void prepareForSleep(bool sleeping) { report(sleeping ? Event::Sleep : Event::Wake); }
    void locked() { setLocked(true); }
    void unlocked() { setLocked(false); }
    void propertiesChanged(const QString& interface, const QVariantMap& changed,
                           const QStringList& invalidated) {
        if (interface != kLogindSession) return;
        if (auto it = changed.find(kLockedHint); it != changed.end()) {
            setLocked(it->toBool());
        } else if (invalidated.contains(kLockedHint)) {
            readLockedHint();
        }
    }

private:
    void watchSession(const QString& path) {
        m_session = path;
        // Signals first, then the first read, so no change falls between the two.
        m_bus.connect(kLogindService, path, kLogindSession, "Lock", this, SLOT(locked()));
        m_bus.connect(kLogindService, path, kLogindSession, "Unlock", this, SLOT(unlocked()));
        m_bus.connect(kLogindService, path, kProperties, "PropertiesChanged", this,
                      SLOT(propertiesChanged(QString, QVariantMap, QStringList)));
        readLockedHint();
    }

    void readLockedHint() {
        QDBusMessage get = QDBusMessage::createMethodCall(kLogindService, m_session, kProperties, "Get");
        get << QString(kLogindSession) << QString(kLockedHint);
        auto* pending = new QDBusPendingCallWatcher(m_bus.asyncCall(get), this);
        // A change signalled while the read was on its way is newer than the read's answer.
        const unsigned asked = m_changes;
        connect(pending, &QDBusPendingCallWatcher::finished, this, [this, asked](QDBusPendingCallWatcher* w) {
            QDBusPendingReply<QDBusVariant> reply = *w;
            w->deleteLater();
            if (!reply.isError() && asked == m_changes) setLocked(reply.value().variant().toBool());
        });
    }

    // Taken as unlocked until logind says otherwise.
    void setLocked(bool locked) {
        ++m_changes;
        if (m_locked == locked) return;
        m_locked = locked;
        report(locked ? Event::Lock : Event::Unlock);
    }

    void report(Event event) {
        if (m_handler) m_handler(event);
    }

    QDBusConnection m_bus;
    QString m_session;
    bool m_locked = false;
    unsigned m_changes = 0;
    Handler m_handler;
};

std::atomic<int> g_privateBuses{0};

}  // namespace

std::unique_ptr<SleepWatch> makeSleepWatch() {
    return std::make_unique<LinuxSleepWatch>(QDBusConnection::systemBus());
}

std::unique_ptr<SleepWatch> makeSleepWatch(const std::string& systemBusAddress) {
    const QString name = QStringLiteral("velmor-sleep-watch-%1").arg(++g_privateBuses);
    return std::make_unique<LinuxSleepWatch>(
        QDBusConnection::connectToBus(QString::fromStdString(systemBusAddress), name));
}

}  // namespace velmor

#include "LinuxSleepWatch.moc"
