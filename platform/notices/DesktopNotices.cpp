/*
 * Posts, replaces and withdraws notices over D-Bus and turns the server's signals into clicked and
 * closed. Ids returned by the server are kept in m_ours, and close() and both signal handlers
 * ignore ids outside it. An id leaves the set when the server reports the closing, not when
 * close() asks for it.
 */
#include "platform/notices/DesktopNotices.h"

#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QStringList>
#include <QVariantMap>

namespace velmor {
namespace {

constexpr const char* kNoticesService = "org.freedesktop.Notifications";
constexpr const char* kNoticesPath = "/org/freedesktop/Notifications";
constexpr const char* kNoticesInterface = "org.freedesktop.Notifications";

}  // namespace

DesktopNotices::DesktopNotices(QDBusConnection bus, QObject* parent)
    : QObject(parent), m_bus(std::move(bus)) {
    if (!m_bus.isConnected()) return;
    // With the service named, the bus delivers only what the name's owner sends; fromOwner checks
    // again for the owner of the moment.
    m_bus.connect(kNoticesService, kNoticesPath, kNoticesInterface, "ActionInvoked", this,
                  SLOT(onActionInvoked(uint, QString, QDBusMessage)));
    m_bus.connect(kNoticesService, kNoticesPath, kNoticesInterface, "NotificationClosed", this,
                  SLOT(onNotificationClosed(uint, uint, QDBusMessage)));
}

bool DesktopNotices::serverPresent() const {
    if (!m_bus.isConnected() || !m_bus.interface()) return false;
    return m_bus.interface()->isServiceRegistered(kNoticesService).value();
}

QString DesktopNotices::escaped(const QString& text) {
    return text.toHtmlEscaped();
}

// Asks the server once and keeps the result in m_markup, where a negative value means not yet
// known. A failed call leaves it unknown, so the next notice asks again. Even post() can wait
// here, for up to 3 seconds, while other events are handled.
bool DesktopNotices::markup() {
    if (m_markup < 0) {
        const QDBusMessage reply =
            m_bus.call(QDBusMessage::createMethodCall(kNoticesService, kNoticesPath, kNoticesInterface,
                                                      "GetCapabilities"),
                       QDBus::BlockWithGui, 3000);
        if (reply.type() != QDBusMessage::ReplyMessage) return true;  // unknown: escaping is the safe side
        m_markup = reply.arguments().value(0).toStringList().contains("body-markup") ? 1 : 0;
    }
    return m_markup == 1;
}

// With markup a body of "a < b" is sent as "a &lt; b"; without it the entity would show literally,
// so the text goes unchanged. The argument order and types form the D-Bus signature, and the final
// -1 leaves the expiry to the server.
QDBusMessage DesktopNotices::notifyCall(const Post& post) {
    QVariantMap hints;
    if (post.soundFile.isEmpty()) {
        hints.insert("suppress-sound", true);
    } else {
        hints.insert("sound-file", post.soundFile);
    }
    hints.insert("desktop-entry", QString("velmor"));
    QDBusMessage call =
        QDBusMessage::createMethodCall(kNoticesService, kNoticesPath, kNoticesInterface, "Notify");
    call << QString("Velmor") << post.replaces << QString() << post.title
         << (markup() ? escaped(post.body) : post.body) << QStringList{"default", "Open"} << hints
         << static_cast<int>(-1);
    return call;
}

// Without a bus `done` runs before this returns; otherwise it runs later from the event loop. The
// watcher is a child of this object, so destroying the object first means `done` is not called.
void DesktopNotices::post(const Post& post, Posted done) {
    if (!m_bus.isConnected()) {
        if (done) done(0);
        return;
    }
    auto* watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(notifyCall(post)), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, done](QDBusPendingCallWatcher* w) {
        QDBusPendingReply<uint> reply = *w;
        w->deleteLater();
        const uint id = reply.isError() ? 0 : reply.value();
        // Recorded before `done` runs, so `done` may already close the notice.
        if (id != 0) m_ours.insert(id);
        if (done) done(id);
    });
}

uint DesktopNotices::postNow(const Post& post, int timeoutMs) {
    if (!m_bus.isConnected()) return 0;
    const QDBusMessage reply = m_bus.call(notifyCall(post), QDBus::BlockWithGui, timeoutMs);
    if (reply.type() != QDBusMessage::ReplyMessage) return 0;
    const uint id = reply.arguments().value(0).toUInt();
    if (id != 0) m_ours.insert(id);
    return id;
}

void DesktopNotices::close(uint id) {
    if (!m_bus.isConnected() || !ours(id)) return;
    QDBusMessage call =
        QDBusMessage::createMethodCall(kNoticesService, kNoticesPath, kNoticesInterface, "CloseNotification");
    call << id;
    m_bus.asyncCall(call);
}

// Signals carry the sender's unique name, such as ":1.42", so the service name is resolved to its
// current owner before comparing. With no owner nothing matches.
bool DesktopNotices::fromOwner(const QDBusMessage& message) const {
    if (!m_bus.interface()) return false;
    const QString owner = m_bus.interface()->serviceOwner(kNoticesService).value();
    return !owner.isEmpty() && message.service() == owner;
}

void DesktopNotices::onActionInvoked(uint id, const QString& action, const QDBusMessage& message) {
    // "default" is the action key sent by notifyCall(). The id stays ours after a click, so the
    // closing that follows is still reported.
    if (action != "default" || !ours(id) || !fromOwner(message)) return;
    emit clicked(id);
}

void DesktopNotices::onNotificationClosed(uint id, uint reason, const QDBusMessage& message) {
    if (!ours(id) || !fromOwner(message)) return;
    // Removed before the signal, so a slot that calls close() with this id does nothing.
    m_ours.erase(id);
    emit closed(id, reason);
}

}  // namespace velmor
