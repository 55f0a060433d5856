#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDBusPendingCallWatcher>
#include <QDesktopServices>
#include <QFileInfo>
#include <QObject>
#include <QStringList>
#include <QUrl>
#include <functional>

#include "platform/reveal/FileReveal.h"

namespace velmor {
namespace {

class LinuxFileReveal final : public FileReveal {
public:
    LinuxFileReveal(QDBusConnection bus, std::function<void(const std::string&)> open)
        : m_bus(std::move(bus)), m_open(std::move(open)) {}

    // The file manager is asked without waiting for it; where it refuses or stays silent past the
    // call's limit, the folder opens as before, just later.
    void reveal(const std::string& path) override {
        const QString file = QString::fromStdString(path);
        QDBusMessage call =
            QDBusMessage::createMethodCall("org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                                           "org.freedesktop.FileManager1", "ShowItems");
        call << QStringList{QUrl::fromLocalFile(file).toString()} << QString();
        auto* watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(call, 3000), &m_calls);
        QObject::connect(watcher, &QDBusPendingCallWatcher::finished, &m_calls, [this, watcher, file] {
            watcher->deleteLater();
            if (watcher->reply().type() == QDBusMessage::ReplyMessage) return;
            m_open(QFileInfo(file).path().toStdString());
        });
    }

    void openFolder(const std::string& path) override { m_open(path); }

private:
    QDBusConnection m_bus;
    std::function<void(const std::string&)> m_open;
    // Owns the calls still out, so no answer reaches a reveal that is gone.
    QObject m_calls;
};

}  // namespace

std::unique_ptr<FileReveal> makeFileReveal() {
    return makeFileReveal(QDBusConnection::sessionBus(), [](const std::string& folder) {
        QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdString(folder)));
    });
}

std::unique_ptr<FileReveal> makeFileReveal(const QDBusConnection& bus,
                                           std::function<void(const std::string&)> openFolder) {
    return std::make_unique<LinuxFileReveal>(bus, std::move(openFolder));
}

}  // namespace velmor
