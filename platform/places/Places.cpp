/*
 * Turns a snapshot of the user id, home folder and XDG variables into the paths of Velmor's
 * folders, and makes those folders on request. The data, log, settings and cache paths are plain
 * string work on the snapshot; the runtime lookup also checks its system bases on disk at every
 * call, so its answer can change between calls. ensure() finds the base a path hangs from, makes
 * it if missing, then passes both to ensurePrivateDir.
 */
#include "platform/places/Places.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <climits>
#include <cstdio>
#include <cstdlib>

#include "shared/files/AccountHome.h"
#include "shared/files/PrivateFiles.h"

namespace velmor {
namespace {

std::optional<std::string> absoluteEnv(const char* name) {
    const char* v = std::getenv(name);
    // An empty value fails here too, since its first character is the terminator, so unset, empty
    // and relative all read as unset.
    if (!v || v[0] != '/') return std::nullopt;
    return std::string(v);
}

// The size check keeps "/" itself; "/data//" becomes "/data".
std::string trimSlash(std::string s) {
    while (s.size() > 1 && s.back() == '/') s.pop_back();
    return s;
}

}  // namespace

PlacesEnvironment PlacesEnvironment::fromProcess() {
    PlacesEnvironment env;
    env.uid = ::getuid();
    env.home = trimSlash(accountHomeFolder());
    env.xdgRuntimeDir = absoluteEnv("XDG_RUNTIME_DIR");
    env.xdgDataHome = absoluteEnv("XDG_DATA_HOME");
    env.xdgStateHome = absoluteEnv("XDG_STATE_HOME");
    env.xdgConfigHome = absoluteEnv("XDG_CONFIG_HOME");
    env.xdgCacheHome = absoluteEnv("XDG_CACHE_HOME");
#ifdef VELMOR_DEBUG_BUILD
    env.debugBuild = true;
#endif
    return env;
}

Places::Places(PlacesEnvironment env) : m_env(std::move(env)) {
    // An environment filled in by hand has not been through fromProcess(), and base() adds its own
    // slash.
    m_env.home = trimSlash(m_env.home);
}

std::string Places::base(const std::optional<std::string>& xdg, const char* fallback) const {
    if (xdg && !xdg->empty() && (*xdg)[0] == '/') return trimSlash(*xdg);
    return m_env.home + "/" + fallback;
}

bool Places::qualifiesAsRuntime(const std::string& dir, uid_t uid) {
    struct stat st {};
    // lstat looks at the entry itself, so a link to a folder fails the S_ISDIR test below.
    if (::lstat(dir.c_str(), &st) != 0) return false;
    // The mask keeps the setuid, setgid and sticky bits, so 01700 is refused just as 0755 is.
    return S_ISDIR(st.st_mode) && st.st_uid == uid && (st.st_mode & 07777) == 0700;
}

std::vector<std::string> Places::systemRuntimeCandidates() const {
    std::vector<std::string> out;
    auto add = [&](const std::string& b) {
        std::string dir = b + "/" + appFolderName();
        // With XDG_RUNTIME_DIR=/run/user/1000 and uid 1000 both calls build the same folder, and
        // the second is dropped.
        for (const auto& have : out)
            if (have == dir) return;
        // The base is what gets checked; the app folder inside it may not exist yet.
        if (qualifiesAsRuntime(b, m_env.uid)) out.push_back(dir);
    };
    if (m_env.xdgRuntimeDir) add(trimSlash(*m_env.xdgRuntimeDir));
    add("/run/user/" + std::to_string(m_env.uid));
    return out;
}

std::vector<std::string> Places::runtimeCandidates() const {
    std::vector<std::string> out = systemRuntimeCandidates();
    // Added without a check, so the list is never empty and runtimeDir() can take front().
    out.push_back(base(m_env.xdgStateHome, ".local/state") + "/velmor/run/" + appFolderName());
    return out;
}

std::string Places::runtimeDir() const {
    return runtimeCandidates().front();
}

std::string Places::appData() const {
    return base(m_env.xdgDataHome, ".local/share") + "/velmor";
}
std::string Places::logsDir() const {
    return base(m_env.xdgStateHome, ".local/state") + "/velmor/logs";
}
std::string Places::settingsDir() const {
    return base(m_env.xdgConfigHome, ".config") + "/velmor";
}
std::string Places::cacheDir() const {
    return base(m_env.xdgCacheHome, ".cache") + "/velmor";
}
std::string Places::holdRoot() const {
    return base(m_env.xdgDataHome, ".local/share") + "/velmor-held-pushes";
}

std::string Places::anchorOf(const std::string& path) const {
    auto under = [&](const std::string& root) {
        // The slash test stops /home/ab from claiming /home/abc/x.
        return path == root || (path.size() > root.size() && path.compare(0, root.size(), root) == 0 &&
                                path[root.size()] == '/');
    };
    // The runtime bases from the system are trusted as they are; everything else hangs from an
    // XDG base folder or from home, whichever is the longest match.
    std::vector<std::string> anchors;
    if (m_env.xdgRuntimeDir) anchors.push_back(trimSlash(*m_env.xdgRuntimeDir));
    anchors.push_back("/run/user/" + std::to_string(m_env.uid));
    for (const auto* xdg :
         {&m_env.xdgDataHome, &m_env.xdgStateHome, &m_env.xdgConfigHome, &m_env.xdgCacheHome})
        if (*xdg) anchors.push_back(trimSlash(**xdg));
    anchors.push_back(m_env.home);
    std::string best;
    for (const auto& a : anchors)
        if (under(a) && a.size() > best.size()) best = a;
    return best;
}

Status Places::ensure(const std::string& path) const {
    std::string anchor = anchorOf(path);
    if (anchor.empty()) return Status::invalid(path + " is not one of Velmor's places.");
    struct stat st {};
    if (::stat(anchor.c_str(), &st) != 0) {
        // An XDG base that does not exist yet is made (0700) wherever it points, from the
        // deepest folder of its path that does exist.
        std::string existing = anchor;
        // With only /a present, /a/b/c is cut to /a/b and then /a; a cut at the first slash gives
        // "/", where the loop ends.
        while (existing.size() > 1 && ::stat(existing.c_str(), &st) != 0) {
            const auto slash = existing.rfind('/');
            existing = slash == 0 ? "/" : existing.substr(0, slash);
        }
        if (Status s = ensurePrivateDir(existing, anchor); !s) return s;
    }
    return ensurePrivateDir(anchor, path);
}

}  // namespace velmor
