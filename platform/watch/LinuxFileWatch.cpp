// inotify through QFileSystemWatcher: a folder reports entries added, removed or renamed; a file
// reports writes, deletion and renames. QFileSystemWatcher drops a file that was replaced, so
// owners add their paths again after each reaction.
#include <QFileSystemWatcher>

#include "platform/watch/FileWatch.h"

namespace velmor {
namespace {

class LinuxFileWatch : public FileWatch {
public:
    LinuxFileWatch() {
        QObject::connect(&m_watcher, &QFileSystemWatcher::directoryChanged, &m_watcher,
                         [this](const QString& p) { notify(p); });
        QObject::connect(&m_watcher, &QFileSystemWatcher::fileChanged, &m_watcher,
                         [this](const QString& p) { notify(p); });
    }

    bool add(const std::string& path) override { return m_watcher.addPath(QString::fromStdString(path)); }

    void clear() override {
        const QStringList all = m_watcher.files() + m_watcher.directories();
        if (!all.isEmpty()) m_watcher.removePaths(all);
    }

    void setHandler(Handler handler) override { m_handler = std::move(handler); }

private:
    void notify(const QString& path) {
        if (m_handler) m_handler(path.toStdString());
    }

    QFileSystemWatcher m_watcher;
    Handler m_handler;
};

}  // namespace

std::unique_ptr<FileWatch> makeFileWatch() {
    return std::make_unique<LinuxFileWatch>();
}

}  // namespace velmor
