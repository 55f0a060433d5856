/*
 * Finds the program's own path, reads options from the argument list by plain search, and ends the
 * process with a message on standard error.
 */
#include "velmor_helper/core/HelperProcess.h"

#include <unistd.h>

#include <cstdio>

#include "velmor_helper/core/HelperLock.h"

namespace velmor {

std::string HelperProcess::ownPath(const std::string& argv0) {
    if (auto path = HelperLock::path(::getpid())) return *path;
    return argv0;
}

std::optional<std::string> HelperProcess::value(const std::vector<std::string>& argv,
                                                const std::string& name) {
    for (std::size_t i = 0; i < argv.size(); ++i) {
        // The first match decides, even when it is the last element and so has no value. The
        // element after it is taken as it stands, even if it looks like another option.
        if (argv[i] != name) continue;
        if (i + 1 < argv.size()) return argv[i + 1];
        return std::nullopt;
    }
    return std::nullopt;
}

void HelperProcess::fail(const std::string& message, int status) {
    std::string line = "velmor-helper: " + message + "\n";
    // _exit does not flush stdio, so output already buffered would be lost without this.
    std::fflush(stdout);
    ssize_t written = ::write(STDERR_FILENO, line.data(), line.size());
    (void)written;
    ::_exit(status);
}

}  // namespace velmor
