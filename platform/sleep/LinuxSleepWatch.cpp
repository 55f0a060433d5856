// logind on the system bus: the manager's PrepareForSleep gives sleep and wake; this session's Lock
// and Unlock give lock and unlock. Matching on the service name makes the bus deliver only
// logind's own signals.

#include <unistd.h>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QObject>

#include "platform/sleep/SleepWatch.h"

namespace velmor {
namespace {

constexpr const char* kLogindService = "org.freedesktop.login1";
constexpr const char* kLogindPath = "/org/freedesktop/login1";
constexpr const char* kLogindManager = "org.freedesktop.login1.Manager";
constexpr const char* kLogindSession = "org.freedesktop.login1.Session";

// QtDBus delivers signals to slots, so the watch is a QObject.
class LinuxSleepWatch : public QObject, public SleepWatch {
    Q_OBJECT
public:
    LinuxSleepWatch() {
        QDBusConnection bus = QDBusConnection::systemBus();
        if (!bus.isConnected()) return;
        bus.connect(kLogindService, kLogindPath, kLogindManager, "PrepareForSleep", this,
                    SLOT(prepareForSleep(bool)));
        QDBusMessage call =
            QDBusMessage::createMethodCall(kLogindService, kLogindPath, kLogindManager, "GetSessionByPID");
        call << static_cast<uint>(::getpid());
        auto* pending = new QDBusPendingCallWatcher(bus.asyncCall(call), this);
        connect(pending, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* w) {
            QDBusPendingReply<QDBusObjectPath> reply = *w;
            w->deleteLater();
            if (reply.isError()) return;
            const QString path = reply.value().path();
            QDBusConnection system = QDBusConnection::systemBus();
            system.connect(kLogindService, path, kLogindSession, "Lock", this, SLOT(locked()));
            system.connect(kLogindService, path, kLogindSession, "Unlock", this, SLOT(unlocked()));
        });
    }

    void setHandler(Handler handler) override { m_handler = std::move(handler); }

public slots:
    void prepareForSleep(bool sleeping) { report(sleeping ? Event::Sleep : Event::Wake); }
    void locked() { report(Event::Lock); }
    void unlocked() { report(Event::Unlock); }

private:
    void report(Event event) {
        if (m_handler) m_handler(event);
    }

    Handler m_handler;
};

}  // namespace

std::unique_ptr<SleepWatch> makeSleepWatch() {
    return std::make_unique<LinuxSleepWatch>();
}

}  // namespace velmor

#include "LinuxSleepWatch.moc"
