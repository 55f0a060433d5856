// The freedesktop notification server on a session bus. With the service named, the bus delivers
// only what the name's owner sends; fromOwner checks again for the owner of the moment. Where the
// server takes markup, the body is escaped so it shows as plain text.

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QObject>
#include <QStringList>
#include <QVariantMap>
#include <set>

#include "platform/notices/DesktopNotices.h"

namespace velmor {
namespace {

constexpr const char* kNoticesService = "org.freedesktop.Notifications";
constexpr const char* kNoticesPath = "/org/freedesktop/Notifications";
constexpr const char* kNoticesInterface = "org.freedesktop.Notifications";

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
        auto* watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(notifyCall(post)), this);
        connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, done](QDBusPendingCallWatcher* w) {
            QDBusPendingReply<uint> reply = *w;
            w->deleteLater();
            const uint id = reply.isError() ? 0 : reply.value();
            if (id != 0) m_ours.insert(id);
            if (done) done(id);
        });
    }

    unsigned postNow(const Post& post, int timeoutMs) override {
        if (!m_bus.isConnected()) return 0;
        const QDBusMessage reply = m_bus.call(notifyCall(post), QDBus::BlockWithGui, timeoutMs);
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
    bool ours(uint id) const { return m_ours.count(id) > 0; }

    bool fromOwner(const QDBusMessage& message) const {
        if (!m_bus.interface()) return false;
        const QString owner = m_bus.interface()->serviceOwner(kNoticesService).value();
        return !owner.isEmpty() && message.service() == owner;
    }

    bool markup() {
        if (m_markup < 0) {
            const QDBusMessage reply =
                m_bus.call(QDBusMessage::createMethodCall(kNoticesService, kNoticesPath, kNoticesInterface,
                                                          "GetCapabilities"),
                           QDBus::BlockWithGui, 3000);
            if (reply.type() != QDBusMessage::ReplyMessage)
                return true;  // unknown: escaping is the safe side
            m_markup = reply.arguments().value(0).toStringList().contains("body-markup") ? 1 : 0;
        }
        return m_markup == 1;
    }

    QDBusMessage notifyCall(const Post& post) {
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
             << (markup() ? post.body.toHtmlEscaped() : post.body) << QStringList{"default", "Open"} << hints
             << static_cast<int>(-1);
        return call;
    }

    QDBusConnection m_bus;
    std::set<uint> m_ours;
    int m_markup = -1;  // unknown until the first post asks the server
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
