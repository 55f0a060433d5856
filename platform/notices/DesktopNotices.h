#pragma once
// Desktop notices through the freedesktop notification server (org.freedesktop.Notifications) on
// a session bus. Posts a notice, withdraws one, and reports the user's click ("default" action)
// and a notice's closing. Signals count only when their sender owns the server's name at that
// moment and they name a notice this object posted: another program on the bus cannot mark a
// reminder shown. Where the server takes markup, the body is escaped so it shows as plain text.
// Main thread.

#include <QDBusConnection>
#include <QObject>
#include <QString>
#include <functional>
#include <set>

class QDBusMessage;

namespace velmor {

class DesktopNotices : public QObject {
    Q_OBJECT
public:
    struct Post {
        QString title;
        QString body;
        QString soundFile;  // a wav to play; empty means silent
        uint replaces = 0;  // a notice of ours to replace in place
    };
    // Called with the server's id, or 0 when the server refused or is absent.
    using Posted = std::function<void(uint id)>;

    explicit DesktopNotices(QDBusConnection bus, QObject* parent = nullptr);

    // Whether the server's name has an owner now.
    bool serverPresent() const;
    void post(const Post& post, Posted done);
    // The id, or 0, once the server answered; waits at most `timeoutMs`.
    uint postNow(const Post& post, int timeoutMs = 3000);
    void close(uint id);
    bool ours(uint id) const { return m_ours.count(id) > 0; }

    // Text safe for a body that the server reads as markup.
    static QString escaped(const QString& text);

signals:
    // The user clicked the notice (its default action).
    void clicked(uint id);
    // The notice went away; `reason` as the server gives it (1 expired, 2 dismissed, 3 closed).
    void closed(uint id, uint reason);

private slots:
    void onActionInvoked(uint id, const QString& action, const QDBusMessage& message);
    void onNotificationClosed(uint id, uint reason, const QDBusMessage& message);

private:
    bool fromOwner(const QDBusMessage& message) const;
    bool markup();
    QDBusMessage notifyCall(const Post& post);

    QDBusConnection m_bus;
    std::set<uint> m_ours;
    int m_markup = -1;  // unknown until the first post asks the server
};

}  // namespace velmor
