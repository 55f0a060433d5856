// The freedesktop notification server on a session bus. With the service named, the bus delivers
// only what the name's owner sends; fromOwner checks again for the owner of the moment. Where the
// server takes markup, the body is escaped so it shows as plain text.

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusError>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QObject>
#include <QStringList>
#include <QVariantMap>
#include <algorithm>
#include <set>
#include <vector>

#include "platform/notices/DesktopNotices.h"

namespace velmor {
namespace {

constexpr const char* kNoticesService = "org.freedesktop.Notifications";
constexpr const char* kNoticesPath = "/org/freedesktop/Notifications";
constexpr const char* kNoticesInterface = "org.freedesktop.Notifications";
constexpr int kCapabilitiesWaitMs = 3000;

// QtDBus delivers signals to slots, so the notices are a QObject.
class LinuxDesktopNotices : public QObject, public DesktopNotices {
    Q_OBJECT
public:
    explicit LinuxDesktopNotices(QDBusConnection bus) : m_bus(std::move(bus)) {
        if (!m_bus.isConnected()) return;
        m_bus.connect(kNoticesService, kNoticesPath, kNoticesInterface, "ActionInvoked", this,
                      SLOT(onActionInvoked(uint, QString, QDBusMessage)));
        m_bus.connect(kNoticesService, kNoticesPath, kNoticesInterface, "NotificationClosed", this,
                      SLOT(onNotificationClosed(uint, uint, QDBusMessage)));
    }

    bool serverPresent() const override {
        if (!m_bus.isConnected() || !m_bus.interface()) return false;
        return m_bus.interface()->isServiceRegistered(kNoticesService).value();
    }

    void post(const Post& post, Posted done) override {
        if (!m_bus.isConnected()) {
            if (done) done(0);
            return;
        }
        // Until the server's capabilities are known the post waits for them, never the main thread.
        if (m_markup == Markup::Unknown) {
            m_waiting.push_back({post, std::move(done)});
            askCapabilities();
            return;
        }
        send(post, std::move(done));
    }

    unsigned postNow(const Post& post, int timeoutMs) override {
        if (!m_bus.isConnected()) return 0;
        QDeadlineTimer deadline(timeoutMs);
        if (m_markup == Markup::Unknown) {
            // A post that must answer at once still asks asynchronously, within its own time.
            askCapabilities();
            while (m_asking && !deadline.hasExpired())
                QCoreApplication::processEvents(
                    QEventLoop::WaitForMoreEvents,
                    static_cast<int>(std::max<qint64>(1, deadline.remainingTime())));
        }
        const int left = static_cast<int>(std::max<qint64>(1, deadline.remainingTime()));
        const QDBusMessage reply = m_bus.call(notifyCall(post), QDBus::BlockWithGui, left);
        if (reply.type() != QDBusMessage::ReplyMessage) return 0;
        const uint id = reply.arguments().value(0).toUInt();
        if (id != 0) m_ours.insert(id);
        return id;
    }

    void close(unsigned id) override {
        if (!m_bus.isConnected() || !ours(id)) return;
        QDBusMessage call = QDBusMessage::createMethodCall(kNoticesService, kNoticesPath, kNoticesInterface,
                                                           "CloseNotification");
        call << static_cast<uint>(id);
        m_bus.asyncCall(call);
    }

    void setOnClicked(Clicked clicked) override { m_clicked = std::move(clicked); }
    void setOnClosed(Closed closed) override { m_closed = std::move(closed); }

private slots:
    void onActionInvoked(uint id, const QString& action, const QDBusMessage& message) {
        if (action != "default" || !ours(id) || !fromOwner(message)) return;
        if (m_clicked) m_clicked(id);
    }

    void onNotificationClosed(uint id, uint reason, const QDBusMessage& message) {
        if (!ours(id) || !fromOwner(message)) return;
        m_ours.erase(id);
        if (m_closed) m_closed(id, reason);
    }

private:
    // Unknown until a server answered GetCapabilities, or failed to: a server that errors or never
    // answers is taken to read markup (escaping is the safe side), and is not asked again.
    enum class Markup { Unknown, Read, NotRead };

    void askCapabilities() {
        if (m_asking) return;
        m_asking = true;
        QDBusMessage ask = QDBusMessage::createMethodCall(kNoticesService, kNoticesPath, kNoticesInterface,
                                                          "GetCapabilities");
        auto* watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(ask, kCapabilitiesWaitMs), this);
        connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* w) {
            QDBusPendingReply<QStringList> reply = *w;
            w->deleteLater();
            m_asking = false;
            if (!reply.isError()) {
                m_markup = reply.value().contains("body-markup") ? Markup::Read : Markup::NotRead;
            } else {
                // The bus's own refusal (nobody there, nothing it could start) is not kept: a
                // server that comes later is asked. A server's error, or no answer in time, is.
                if (w->reply().service() != QLatin1String("org.freedesktop.DBus")) m_markup = Markup::Read;
            }
            std::vector<Waiting> waiting;
            waiting.swap(m_waiting);
            for (auto& [post, done] : waiting) send(post, std::move(done), m_markup == Markup::NotRead);
        });
    }

    void send(const Post& post, Posted done) { send(post, std::move(done), m_markup == Markup::NotRead); }

    void send(const Post& post, Posted done, bool plain) {
        auto* watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(notifyCall(post, plain)), this);
        connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, done](QDBusPendingCallWatcher* w) {
            QDBusPendingReply<uint> reply = *w;
            w->deleteLater();
            const uint id = reply.isError() ? 0 : reply.value();
            if (id != 0) m_ours.insert(id);
            if (done) done(id);
        });
    }

    bool ours(uint id) const { return m_ours.count(id) > 0; }

    bool fromOwner(const QDBusMessage& message) const {
        if (!m_bus.interface()) return false;
        const QString owner = m_bus.interface()->serviceOwner(kNoticesService).value();
        return !owner.isEmpty() && message.service() == owner;
    }

    QDBusMessage notifyCall(const Post& post) { return notifyCall(post, m_markup == Markup::NotRead); }

    QDBusMessage notifyCall(const Post& post, bool plain) {
        QVariantMap hints;
        if (post.soundFile.isEmpty()) {
            hints.insert("suppress-sound", true);
        } else {
            hints.insert("sound-file", post.soundFile);
        }
        hints.insert("desktop-entry", QString("velmor"));
        QDBusMessage call =
            QDBusMessage::createMethodCall(kNoticesService, kNoticesPath, kNoticesInterface, "Notify");
        call << QString("Velmor") << static_cast<uint>(post.replaces) << QString() << post.title
             << (plain ? post.body : post.body.toHtmlEscaped()) << QStringList{"default", "Open"} << hints
             << static_cast<int>(-1);
        return call;
    }

    QDBusConnection m_bus;
    std::set<uint> m_ours;
    Markup m_markup = Markup::Unknown;
    bool m_asking = false;
    struct Waiting {
        Post post;
        Posted done;
    };
    std::vector<Waiting> m_waiting;
    Clicked m_clicked;
    Closed m_closed;
};

}  // namespace

std::unique_ptr<DesktopNotices> makeDesktopNotices() {
    return makeDesktopNotices(QDBusConnection::sessionBus());
}

std::unique_ptr<DesktopNotices> makeDesktopNotices(const QDBusConnection& bus) {
    return std::make_unique<LinuxDesktopNotices>(bus);
}

}  // namespace velmor

#include "LinuxDesktopNotices.moc"
