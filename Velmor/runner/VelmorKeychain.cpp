#include "Velmor/runner/VelmorKeychain.h"

#include <qt6keychain/keychain.h>

#include "Velmor/core/AppLog.h"

namespace velmor {

namespace {

bool noBackend(QKeychain::Error error) {
    return error == QKeychain::NoBackendAvailable || error == QKeychain::NotImplemented;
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
    connect(job, &QKeychain::Job::finished, this, [done = std::move(done)](QKeychain::Job* j) {
        auto* r = static_cast<QKeychain::ReadPasswordJob*>(j);
        done(readOutcome(r->error(), r->binaryData()));
    });
    job->start();
}

VelmorKeyRead VelmorKeychain::readOutcome(int error, const QByteArray& data) {
    VelmorKeyRead result;
    switch (static_cast<QKeychain::Error>(error)) {
    case QKeychain::NoError: {
        // Data that is not valid UTF-8 counts as no key.
        const QString text = QString::fromUtf8(data);
        if (!data.isEmpty() && text.toUtf8() == data) result.key = data.toStdString();
        break;
    }
    case QKeychain::EntryNotFound:
        break;
    case QKeychain::NoBackendAvailable:
    case QKeychain::NotImplemented:
        result.noKeyring = true;
        break;
    default:
        // Locked, unlock refused, access denied or another failure: the key may be there.
        result.notOpened = true;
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
        done(noBackend(j->error()) ? SaveOutcome::NoKeyring : SaveOutcome::Failed);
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
