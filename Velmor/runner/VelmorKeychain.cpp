#include "Velmor/runner/VelmorKeychain.h"

#include <qt6keychain/keychain.h>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>

#include "Velmor/core/AppLog.h"

namespace velmor {

namespace {

bool noBackend(QKeychain::Error error) {
    return error == QKeychain::NoBackendAvailable || error == QKeychain::NotImplemented;
}

// The bus is only asked after a job failed; a hung bus must not hold the app for long.
constexpr int kBusTimeoutMs = 3000;
constexpr const char* kSecrets = "org.freedesktop.secrets";

// A job that failed without a keyring on the bus tells only a D-Bus message (no bus, nobody owning
// the name, nothing to start it), so "nobody answered" is read from the bus itself.
bool keyringOnBus(const QDBusConnection& bus) {
    if (!bus.isConnected()) return false;
    for (const char* name : {kSecrets, "org.kde.kwalletd6", "org.kde.kwalletd5"}) {
        QDBusMessage ask = QDBusMessage::createMethodCall("org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                          "org.freedesktop.DBus", "NameHasOwner");
        ask << QString::fromLatin1(name);
        const QDBusMessage reply = bus.call(ask, QDBus::Block, kBusTimeoutMs);
        if (reply.type() == QDBusMessage::ReplyMessage && reply.arguments().value(0).toBool()) return true;
    }
    return false;
}

// A locked keyring whose unlock prompt cannot be shown reads as no item at all; the Secret Service
// still lists the item as locked without opening it.
bool lockedItem(const QDBusConnection& bus, const QString& account) {
    if (!bus.isConnected()) return false;
    using Attributes = QMap<QString, QString>;
    static const QMetaType registered = qDBusRegisterMetaType<Attributes>();
    (void)registered;
    QDBusMessage ask = QDBusMessage::createMethodCall(kSecrets, "/org/freedesktop/secrets",
                                                      "org.freedesktop.Secret.Service", "SearchItems");
    ask << QVariant::fromValue(
        Attributes{{QStringLiteral("server"), QString::fromLatin1(VelmorKeychain::kService)},
                   {QStringLiteral("user"), account}});
    const QDBusMessage reply = bus.call(ask, QDBus::Block, kBusTimeoutMs);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().size() != 2) return false;
    const auto locked = qdbus_cast<QList<QDBusObjectPath>>(reply.arguments().at(1));
    return !locked.isEmpty();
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
    connect(job, &QKeychain::Job::finished, this, [account, done = std::move(done)](QKeychain::Job* j) {
        auto* r = static_cast<QKeychain::ReadPasswordJob*>(j);
        BusView bus;
        if (r->error() != QKeychain::NoError) {
            const QDBusConnection session = QDBusConnection::sessionBus();
            bus.keyringOnBus = keyringOnBus(session);
            if (r->error() == QKeychain::EntryNotFound && bus.keyringOnBus)
                bus.lockedItem = lockedItem(session, QString::fromStdString(account));
        }
        done(readOutcome(r->error(), r->binaryData(), bus));
    });
    job->start();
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
        const bool nobody = noBackend(j->error()) || !keyringOnBus(QDBusConnection::sessionBus());
        done(nobody ? SaveOutcome::NoKeyring : SaveOutcome::Failed);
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
