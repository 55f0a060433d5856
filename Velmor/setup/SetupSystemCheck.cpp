#include "Velmor/setup/SetupSystemCheck.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QPointer>
#include <QStandardPaths>
#include <QThreadPool>

namespace velmor {

SetupSystemCheck::SetupSystemCheck(Look look, QObject* parent) : QObject(parent), m_look(std::move(look)) {}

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
            QDBusConnection bus = QDBusConnection::connectToBus(QDBusConnection::SessionBus, name);
            if (bus.isConnected() && bus.interface())
                found.noticeServer =
                    bus.interface()
                        ->isServiceRegistered(QStringLiteral("org.freedesktop.Notifications"))
                        .value();
        }
        QDBusConnection::disconnectFromBus(name);
        return found;
    };
}

void SetupSystemCheck::ask() {
    if (m_looking) {
        m_again = true;
        return;
    }
    start();
}

void SetupSystemCheck::start() {
    m_looking = true;
    m_again = false;
    std::weak_ptr<bool> alive = m_alive;
    QPointer<SetupSystemCheck> self(this);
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
    const bool differs = !m_found || *m_found != found;
    m_found = std::move(found);
    if (m_again) start();
    if (differs) emit changed();
}

}  // namespace velmor
