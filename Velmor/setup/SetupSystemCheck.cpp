/*
 * Runs two independent looks and keeps the last result of each: tools and bus on a pool thread,
 * the keyring through a callback. Each look has a busy flag and an again flag; a request during a
 * look only sets the second, and the landing then starts one more round, however many requests
 * came. changed() goes out only when a result differs from the one held.
 */
#include "Velmor/setup/SetupSystemCheck.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusReply>
#include <QPointer>
#include <QStandardPaths>
#include <QThreadPool>

#include "Velmor/runner/VelmorKeyStore.h"

namespace velmor {

SetupSystemCheck::SetupSystemCheck(Look look, KeyringLook keyring, QObject* parent)
    : QObject(parent), m_look(std::move(look)), m_keyringLook(std::move(keyring)) {}

SetupSystemCheck::~SetupSystemCheck() {
    *m_alive = false;
}

SetupSystemCheck::Look SetupSystemCheck::real() {
    return [] {
        Found found;
        for (const char* tool : {"bwrap", "socat"}) {
            if (QStandardPaths::findExecutable(tool).isEmpty())
                found.missingTools.push_back(std::string(tool) == "bwrap" ? "bubblewrap" : tool);
        }
        // A connection of this thread's own, so the main thread's bus is never waited on here.
        const QString name = QStringLiteral("velmor-system-check");
        {
            // The inner block drops this handle before the name is disconnected: Qt keeps a bus
            // connection open while a handle to it still exists.
            const QDBusConnection bus = QDBusConnection::connectToBus(QDBusConnection::SessionBus, name);
            found.noticeServer = noticeServerOn(bus);
        }
        QDBusConnection::disconnectFromBus(name);
        return found;
    };
}

std::optional<bool> SetupSystemCheck::noticeServerOn(const QDBusConnection& bus) {
    QDBusConnectionInterface* names = bus.isConnected() ? bus.interface() : nullptr;
    if (!names) return std::nullopt;
    const QString server = QStringLiteral("org.freedesktop.Notifications");
    if (names->isServiceRegistered(server).value()) return true;
    // dunst and others install a service file: the bus starts them with the first notice.
    const QDBusReply<QStringList> activatable = names->activatableServiceNames();
    // A failed call counts as false here; none is kept for a bus that is not connected.
    return activatable.isValid() && activatable.value().contains(server);
}

void SetupSystemCheck::ask() {
    askKeyring();
    if (m_looking) {
        m_again = true;
        return;
    }
    start();
}

SetupSystemCheck::KeyringLook SetupSystemCheck::keyringOf(
    VelmorKeyStore* keys, std::function<std::optional<std::string>()> account) {
    return [keys, account = std::move(account)](std::function<void(std::optional<bool>)> done) {
        // The account is asked for at each look, so a change of route is seen the next time.
        const std::optional<std::string> name = keys && account ? account() : std::nullopt;
        if (!name) return done(std::nullopt);
        keys->look(*name, [done = std::move(done)](bool answers) { done(answers); });
    };
}

void SetupSystemCheck::askKeyring() {
    if (!m_keyringLook) return;
    if (m_keyringAsking) {
        m_keyringAgain = true;
        return;
    }
    // Both flags are set before the look, because it may call back at once, as keyringOf() does
    // when there is no account.
    m_keyringAsking = true;
    m_keyringAgain = false;
    std::weak_ptr<bool> alive = m_alive;
    m_keyringLook([alive, this](std::optional<bool> answers) {
        if (alive.expired()) return;
        m_keyringAsking = false;
        const bool differs = m_keyring != answers;
        // Stored before the next round starts, since that round may end inside this call and
        // compares against it.
        m_keyring = answers;
        if (m_keyringAgain) askKeyring();
        if (differs) emit changed();
    });
}

void SetupSystemCheck::start() {
    m_looking = true;
    m_again = false;
    std::weak_ptr<bool> alive = m_alive;
    QPointer<SetupSystemCheck> self(this);
    // The worker runs a copy of the look and touches no member; the result is posted to the
    // application object and handled on the main thread.
    Look look = m_look;
    QThreadPool::globalInstance()->start([alive, self, look] {
        Found found = look ? look() : Found{};
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [alive, self, found = std::move(found)]() mutable {
                if (alive.expired() || !self) return;
                self->landed(std::move(found));
            },
            Qt::QueuedConnection);
    });
}

void SetupSystemCheck::landed(Found found) {
    m_looking = false;
    // The first result counts as different even when it is empty, since it turns unknown into
    // known.
    const bool differs = !m_found || *m_found != found;
    m_found = std::move(found);
    if (m_again) start();
    if (differs) emit changed();
}

}  // namespace velmor
