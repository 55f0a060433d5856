#pragma once
// One `run` per helper folder: an exclusive flock on "helper.lock", held until the process ends
// (the descriptor is never closed, so the system frees the lock at exit or crash). The file holds
// the holder's pid, so a later helper of the same program can ask the earlier one to stop. Also
// finds a process's program path, which the entry point uses for its own path.
//
// Functions only; take() runs once, on the main thread, before any service exists.

#include <sys/types.h>
#include <optional>
#include <string>

#include "velmor_helper/base/HelperLog.h"

namespace velmor {

class HelperLock {
public:
    static constexpr double kSignalAfter = 2.0;
    static constexpr int kPollMs = 100;

    // The open, locked descriptor, or nothing (logged) when the file cannot be opened or the lock
    // is still held after `wait` seconds. After 2 s the holder gets one SIGTERM, but only when its
    // program path is exactly `executable`.
    static std::optional<int> take(const std::string& path, const std::string& executable, HelperLog& log,
                                   double wait);

    // The program path of a process: /proc/PID/exe without a trailing " (deleted)" (left by an
    // upgrade), resolved with realpath when that works. Nothing when it cannot be read.
    static std::optional<std::string> path(pid_t pid);

    // The pid a lock file holds: white space trimmed, an optional sign, decimal, 32-bit.
    static std::optional<pid_t> holder(int fd);
    static std::optional<pid_t> parsePid(std::string_view text);
};

}  // namespace velmor
