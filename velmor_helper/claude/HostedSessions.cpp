/*
 * Keeps an append-only list of session ids in a state file, halving it when it has grown too
 * large.
 */
#include "velmor_helper/claude/HostedSessions.h"

#include <sys/stat.h>

#include <cstdlib>

#include "shared/files/PrivateFiles.h"

namespace velmor {

// An empty or relative XDG_STATE_HOME is ignored, so the path never depends on the working
// directory.
std::string HostedSessions::file(const std::string& home) {
    const char* state = std::getenv("XDG_STATE_HOME");
    const std::string base = state && state[0] == '/' ? std::string(state) : home + "/.local/state";
    return base + "/velmor/" + kFileName;
}

Status HostedSessions::note(const std::string& home, const std::string& session, const FileCalls& calls) {
    const std::string path = file(home);
    const std::string folder = parentDir(path);
    const std::string base = parentDir(folder);
    // The state folder itself may not be there yet on a new account.
    if (Status made = ensurePrivateDir(base, folder); !made) {
        // Only a base below the home may be created starting from the home; for one elsewhere the
        // first error stands.
        if (base.rfind(home + "/", 0) != 0) return made;
        if (Status inHome = ensurePrivateDir(home, folder); !inHome) return inHome;
    }
    struct stat info {};
    if (::lstat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
        static_cast<std::size_t>(info.st_size) > kTrimBytes) {
        if (auto text = readFileLimited(path, 2 * kTrimBytes)) {
            // The cut usually lands inside a line, so the rest of that line goes too: no half id
            // is kept.
            std::string kept = text.value().substr(text.value().size() / 2);
            const auto line = kept.find('\n');
            kept = line == std::string::npos ? std::string() : kept.substr(line + 1);
            (void)writeFileAtomic(path, kept);
        }
    }
    return appendLineLocked(path, session, calls);
}

}  // namespace velmor
