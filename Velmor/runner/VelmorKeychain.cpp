#include "Velmor/runner/VelmorKeychain.h"

#include <qt6keychain/keychain.h>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QTimer>
#include <iterator>
#include <memory>

#include "Velmor/core/AppLog.h"

namespace velmor {

namespace {

bool noBackend(QKeychain::Error error) {
    return error == QKeychain::NoBackendAvailable || error == QKeychain::NotImplemented;
}

// A hung bus or keyring must not leave a question open for long; nothing here waits for it.
constexpr int kBusTimeoutMs = 3000;
constexpr const char* kSecrets = "org.freedesktop.secrets";

// Sends `call` and gives its reply (an error reply when nobody answered in time) on the main
// thread, with `context` alive.
void askBus(const QDBusConnection& bus, const QDBusMessage& call, QObject* context,
            std::function<void(const QDBusMessage&)> done) {
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call, kBusTimeoutMs), context);
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, context,
                     [done = std::move(done)](QDBusPendingCallWatcher* w) {
                         w->deleteLater();
                         done(w->reply());
                     });
}

// A job that failed without a keyring on the bus tells only a D-Bus message (no bus, nobody owning
// the name, nothing to start it), so "nobody answered" is read from the bus itself.
void keyringOnBus(const QDBusConnection& bus, QObject* context, std::function<void(bool)> done) {
    if (!bus.isConnected()) {
        QTimer::singleShot(0, context, [done = std::move(done)] { done(false); });
        return;
    }
    struct Count {
        int left = 0;
        bool any = false;
        std::function<void(bool)> done;
    };
    const char* names[] = {kSecrets, "org.kde.kwalletd6", "org.kde.kwalletd5"};
    auto count = std::make_shared<Count>(Count{static_cast<int>(std::size(names)), false, std::move(done)});
    for (const char* name : names) {
        QDBusMessage ask = QDBusMessage::createMethodCall("org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                          "org.freedesktop.DBus", "NameHasOwner");
        ask << QString::fromLatin1(name);
        askBus(bus, ask, context, [count](const QDBusMessage& reply) {
            if (reply.type() == QDBusMessage::ReplyMessage && reply.arguments().value(0).toBool())
                count->any = true;
            if (--count->left == 0) count->done(count->any);
        });
    }
}

// The Secret Service's search for the account's item: it lists unlocked and locked items without
// opening or unlocking any.
QDBusMessage searchItems(const QString& account) {
    using Attributes = QMap<QString, QString>;
    static const QMetaType registered = qDBusRegisterMetaType<Attributes>();
    (void)registered;
    QDBusMessage ask = QDBusMessage::createMethodCall(kSecrets, "/org/freedesktop/secrets",
                                                      "org.freedesktop.Secret.Service", "SearchItems");
    ask << QVariant::fromValue(
        Attributes{{QStringLiteral("server"), QString::fromLatin1(VelmorKeychain::kService)},
                   {QStringLiteral("user"), account}});
    return ask;
}

// A locked keyring whose unlock prompt cannot be shown reads as no item at all; the Secret Service
// still lists the item as locked without opening it.
bool lockedIn(const QDBusMessage& reply) {
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().size() != 2) return false;
    return !qdbus_cast<QList<QDBusObjectPath>>(reply.arguments().at(1)).isEmpty();
}

}  // namespace

VelmorKeychain::VelmorKeychain(std::function<void(const std::string&)> log, QObject* parent)
    : QObject(parent), m_log(std::move(log)) {
    if (!m_log) m_log = [](const std::string& text) { appendAppLog(text); };
}

void VelmorKeychain::read(const std::string& account, std::function<void(VelmorKeyRead)> done) {
    auto* job = new QKeychain::ReadPasswordJob(QString::fromLatin1(kService), this);
    job->setInsecureFallback(false);
    job->setAutoDelete(true);
    job->setKey(QString::fromStdString(account));
    connect(job, &QKeychain::Job::finished, this, [this, account, done = std::move(done)](QKeychain::Job* j) {
        auto* r = static_cast<QKeychain::ReadPasswordJob*>(j);
        const int error = r->error();
        const QByteArray data = r->binaryData();
        if (error == QKeychain::NoError) return done(readOutcome(error, data, {}));
        const QDBusConnection session = QDBusConnection::sessionBus();
        keyringOnBus(session, this, [this, session, account, error, done](bool onBus) {
            if (error != QKeychain::EntryNotFound || !onBus)
                return done(readOutcome(error, {}, {.keyringOnBus = onBus}));
            askBus(session, searchItems(QString::fromStdString(account)), this,
                   [error, done](const QDBusMessage& reply) {
                       done(readOutcome(error, {}, {.keyringOnBus = true, .lockedItem = lockedIn(reply)}));
                   });
        });
    });
    job->start();
}

void VelmorKeychain::look(const std::string& account, std::function<void(bool answers)> done) {
    const QDBusConnection session = QDBusConnection::sessionBus();
    if (!session.isConnected()) return keyringOnBus(session, this, std::move(done));
    askBus(session, searchItems(QString::fromStdString(account)), this,
           [this, session, done = std::move(done)](const QDBusMessage& reply) {
               if (reply.type() == QDBusMessage::ReplyMessage) return done(true);
               // No Secret Service answered: KWallet may still keep the keys.
               keyringOnBus(session, this, done);
           });
}

VelmorKeyRead VelmorKeychain::readOutcome(int error, const QByteArray& data, const BusView& bus) {
    VelmorKeyRead result;
    switch (static_cast<QKeychain::Error>(error)) {
        case QKeychain::NoError: {
            // Data that is not valid UTF-8 counts as no key.
            const QString text = QString::fromUtf8(data);
            if (!data.isEmpty() && text.toUtf8() == data) result.key = data.toStdString();
            break;
        }
        case QKeychain::EntryNotFound:
            result.notOpened = bus.lockedItem;
            break;
        case QKeychain::NoBackendAvailable:
        case QKeychain::NotImplemented:
            result.noKeyring = true;
            break;
        default:
            // Locked, unlock refused, access denied or another failure of a keyring that answered:
            // the key may be there. With no keyring on the bus nobody answered at all.
            result.noKeyring = !bus.keyringOnBus;
            result.notOpened = bus.keyringOnBus;
            break;
    }
    return result;
}

void VelmorKeychain::save(const std::string& account, const std::string& key,
                          std::function<void(SaveOutcome)> done) {
    auto* job = new QKeychain::WritePasswordJob(QString::fromLatin1(kService), this);
    job->setInsecureFallback(false);
    job->setAutoDelete(true);
    job->setKey(QString::fromStdString(account));
    job->setBinaryData(QByteArray::fromStdString(key));
    connect(job, &QKeychain::Job::finished, this, [this, account, done = std::move(done)](QKeychain::Job* j) {
        if (j->error() == QKeychain::NoError) {
            m_log("Velmor AI: key for " + account + " kept in your keyring");
            done(SaveOutcome::Kept);
            return;
        }
        m_log("Velmor AI: key for " + account + " not kept (" + std::to_string(int(j->error())) + ")");
        if (noBackend(j->error())) return done(SaveOutcome::NoKeyring);
        keyringOnBus(QDBusConnection::sessionBus(), this,
                     [done](bool onBus) { done(onBus ? SaveOutcome::Failed : SaveOutcome::NoKeyring); });
    });
    job->start();
}

void VelmorKeychain::remove(const std::string& account, std::function<void(bool removed)> done) {
    auto* job = new QKeychain::DeletePasswordJob(QString::fromLatin1(kService), this);
    job->setInsecureFallback(false);
    job->setAutoDelete(true);
    job->setKey(QString::fromStdString(account));
    connect(job, &QKeychain::Job::finished, this, [this, account, done = std::move(done)](QKeychain::Job* j) {
        const bool removed = j->error() == QKeychain::NoError || j->error() == QKeychain::EntryNotFound;
        if (!removed)
            m_log("Velmor AI: key for " + account + " not removed (" + std::to_string(int(j->error())) + ")");
        if (done) done(removed);
    });
    job->start();
}

}  // namespace velmor
