#pragma once
// Change notices for a few paths (a folder and files in it), through inotify. Events arrive on the
// thread that made the watch (the main thread) through the handler; a path that cannot be watched
// is left out until it is added again. The watch merges nothing: callers debounce.

#include <functional>
#include <memory>
#include <string>

namespace velmor {

class FileWatch {
public:
    using Handler = std::function<void(const std::string& path)>;

    virtual ~FileWatch() = default;
    // Watches `path` (a folder's entries or a file's content); false when it cannot be watched.
    virtual bool add(const std::string& path) = 0;
    virtual void clear() = 0;
    virtual void setHandler(Handler handler) = 0;
};

// The one place that picks the backend.
std::unique_ptr<FileWatch> makeFileWatch();

}  // namespace velmor
