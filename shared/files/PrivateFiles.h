#pragma once
// Private files: folders of mode 0700 that belong to the user and are reached without a symbolic
// link, files of mode 0600, rewrites through a temporary file beside the target, and JSON Lines
// appended under a lock. Every function is safe from any thread; none keeps a descriptor open.

#include <sys/types.h>

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "shared/core/Status.h"

namespace velmor {

constexpr unsigned kPrivateDirMode = 0700;
constexpr unsigned kPrivateFileMode = 0600;

// Makes `path` a private folder. `anchor` is trusted and resolved with realpath (a home reached
// through a link still works); every component below it is created with mode 0700 when missing
// and must not be a symbolic link. The last folder must belong to the effective user; a wider
// mode on it is narrowed to 0700. `path` must lie below `anchor` (or equal it).
Status ensurePrivateDir(const std::string& anchor, const std::string& path);

// Checks without creating or changing anything: a folder owned by the effective user, mode 0700,
// not a link itself.
Status checkPrivateDir(const std::string& path);

// Writes `data` as the whole file: a new temporary file beside the target (O_EXCL|O_NOFOLLOW),
// synced, given `mode`, then renamed over the target and the folder synced. A crash leaves either
// the old file or the new one, never a mix.
Status writeFileAtomic(const std::string& path, std::string_view data, unsigned mode = kPrivateFileMode);

struct AtomicWriteOptions {
    unsigned mode = kPrivateFileMode;
    // Test seam: called once the temporary file holds the data, before it replaces the target.
    std::function<void(const std::string& tempPath)> beforeRename;
    // Off only for files that need not outlive a system crash: the rename still keeps a reader
    // from ever seeing half a file, but nothing waits for the disk.
    bool sync = true;
    // When set, writes the contents to the temporary file in place of `data` (a file too large to
    // hold twice in memory); a failure it returns leaves the target as it was.
    std::function<Status(int fd)> fill = nullptr;
};
Status writeFileAtomic(const std::string& path, std::string_view data, const AtomicWriteOptions& options);

// The file calls the helper's stores make (a line append, a rewrite through a temporary file), so
// tests can fail an open, a write, a sync, a trim, a rename or an unlink at any point. An empty
// member is the system's own call; each behaves as the call it names, errno and all. Safe from any
// thread when its members are.
struct FileCalls {
    std::function<int(const char* path, int flags, unsigned mode)> open{};
    std::function<ssize_t(int fd, const char* data, std::size_t size)> write{};
    std::function<int(int fd)> sync{};
    std::function<int(int fd, off_t length)> trim{};
    std::function<int(const char* from, const char* to)> rename{};
    std::function<int(const char* path)> unlink{};

    int callOpen(const char* path, int flags, unsigned mode) const;
    ssize_t callWrite(int fd, const char* data, std::size_t size) const;
    int callSync(int fd) const;
    int callTrim(int fd, off_t length) const;
    int callRename(const char* from, const char* to) const;
    int callUnlink(const char* path) const;
    // The whole of `data` through callWrite, retrying interrupted and short writes.
    Status writeWhole(int fd, std::string_view data, const std::string& what) const;
};

// Appends `line` and a newline to `fd`, a regular file opened O_RDWR | O_APPEND whose other appenders
// the caller keeps out: the whole line or nothing. A last line left torn by an earlier run is
// closed first, so the new one is never glued onto it; a short or failed write is cut back to the
// old length. `sync` waits for the disk as well. On failure errno holds the cause (ENOSPC for a
// full disk) and `what` leads the message.
Status appendWholeLine(int fd, std::string_view line, const std::string& what, const FileCalls& calls = {},
                       bool sync = false);

// Appends one line (a newline is added) under an exclusive flock, so concurrent appenders from
// several processes keep whole lines, by appendWholeLine. The file is created with mode 0600 and
// never followed through a link.
Status appendLineLocked(const std::string& path, std::string_view line, const FileCalls& calls = {});

// The whole lines of a line record, in order: blank lines are dropped, and so is a last line
// without its line break (torn by a run that stopped mid-append).
std::vector<std::string_view> recordLines(std::string_view text);

// Reads a regular file without following a final symbolic link; more than `maxBytes` is an error.
Result<std::string> readFileLimited(const std::string& path, std::size_t maxBytes);

// The folder part of a path ("." for a bare name).
std::string parentDir(const std::string& path);

}  // namespace velmor
