#include <QDBusConnection>
#include <QDBusMessage>
#include <QDesktopServices>
#include <QFileInfo>
#include <QStringList>
#include <QUrl>

#include "platform/reveal/FileReveal.h"

namespace velmor {
namespace {

class LinuxFileReveal final : public FileReveal {
public:
    void reveal(const std::string& path) override {
        const QString file = QString::fromStdString(path);
        QDBusMessage call =
            QDBusMessage::createMethodCall("org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                                           "org.freedesktop.FileManager1", "ShowItems");
        call << QStringList{QUrl::fromLocalFile(file).toString()} << QString();
        if (QDBusConnection::sessionBus().call(call, QDBus::Block, 3000).type() == QDBusMessage::ReplyMessage)
            return;
        QDesktopServices::openUrl(QUrl::fromLocalFile(QFileInfo(file).path()));
    }

    void openFolder(const std::string& path) override {
        QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdString(path)));
    }
};

}  // namespace

std::unique_ptr<FileReveal> makeFileReveal() {
    return std::make_unique<LinuxFileReveal>();
}

}  // namespace velmor
