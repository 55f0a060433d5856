#pragma once
// Shows a file to the person in their file manager: the file itself selected where the desktop's
// file manager answers org.freedesktop.FileManager1, else its folder opened. Everything that
// reveals a file goes through here, so the way the file manager is asked is decided once.
// The file manager is asked without blocking: the reveal returns at once. Main thread only.

#include <functional>
#include <memory>
#include <string>

class QDBusConnection;

namespace velmor {

class FileReveal {
public:
    virtual ~FileReveal() = default;
    // Shows `path` selected in the file manager; where none answers, opens the folder holding it.
    virtual void reveal(const std::string& path) = 0;
    // Opens the folder `path` itself.
    virtual void openFolder(const std::string& path) = 0;
};

std::unique_ptr<FileReveal> makeFileReveal();
// The same, asking the file manager on `bus` and opening folders through `openFolder`.
std::unique_ptr<FileReveal> makeFileReveal(const QDBusConnection& bus,
                                           std::function<void(const std::string&)> openFolder);

}  // namespace velmor
