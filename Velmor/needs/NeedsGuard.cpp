/*
 * Turns targets written as text into paths that can be compared, and decides which of them an
 * action may use. revealTarget compares physical paths, with links resolved by physical, and falls
 * back on the caller's grant check. acceptable works through VelmorDocRef instead and also asks
 * for a report number and a place under reports/. A refusal is an empty optional or false, with no
 * reason given.
 */
#include "Velmor/needs/NeedsGuard.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <vector>

#include "Velmor/sheet/VelmorDocRef.h"

namespace velmor::NeedsGuard {

// The user database comes first, so $HOME counts only when the lookup fails or finds no entry, and
// "/" is the last resort. The result is copied into a string before the buffer it points into is
// freed.
std::string realHome() {
    std::vector<char> buf(16384);
    passwd pw{};
    passwd* found = nullptr;
    if (::getpwuid_r(::getuid(), &pw, buf.data(), buf.size(), &found) == 0 && found && found->pw_dir) {
        return found->pw_dir;
    }
    const char* home = std::getenv("HOME");
    return home ? home : "/";
}

std::string expanded(const std::string& target, const std::string& home) {
    if (target == "~") return home;
    // Dropping only the "~" keeps the slash: "~/x" with home "/home/a" gives "/home/a/x". A form
    // such as "~bob/x" is left unchanged.
    if (target.rfind("~/", 0) == 0) return home + target.substr(1);
    return target;
}

// Cuts parts off the end until realpath succeeds, then puts them back. If only /home/a exists,
// "/home/a/new/x.md" fails twice, collecting "new" and "x.md", and returns as "/home/a/new/x.md"
// with any links in /home/a resolved.
std::optional<std::string> physical(const std::string& path) {
    std::string at = path;
    std::vector<std::string> missing;
    while (true) {
        char buf[PATH_MAX];
        if (::realpath(at.c_str(), buf)) {
            std::string out = buf;
            // Without this, a missing part under the root would come out as "//new".
            if (out == "/") out.clear();
            for (const std::string& m : missing) out += "/" + m;
            return out.empty() ? "/" : out;
        }
        if (errno != ENOENT && errno != ENOTDIR) return std::nullopt;
        struct stat st {};
        if (::lstat(at.c_str(), &st) == 0) return std::nullopt;  // a dangling link
        if (at == "/" || at.empty()) return std::nullopt;
        while (at.size() > 1 && at.back() == '/') at.pop_back();
        const std::size_t slash = at.rfind('/');
        const std::string last = slash == std::string::npos ? at : at.substr(slash + 1);
        // These cannot be kept as plain names: a ".." put back after the resolved part would lead
        // out of it again.
        if (last == "." || last == "..") return std::nullopt;
        missing.insert(missing.begin(), last);
        // A relative path whose first part is missing has no parent left to try.
        if (slash == std::string::npos) return std::nullopt;
        at = slash == 0 ? "/" : at.substr(0, slash);
    }
}

std::optional<std::string> revealTarget(const std::string& path, const std::optional<std::string>& dataFolder,
                                        const std::function<bool(const std::string&)>& grantedByUser) {
    const auto p = physical(path);
    if (!p) return std::nullopt;
    if (dataFolder) {
        // The added slash keeps out neighbours that share a prefix: with "/d/data", "/d/data/x"
        // matches and "/d/database/x" does not. The data folder itself does not match either and
        // needs the grant.
        if (const auto d = physical(*dataFolder); d && p->rfind(*d + "/", 0) == 0) return p;
    }
    if (grantedByUser && grantedByUser(*p)) return p;
    return std::nullopt;
}

// Only the last path part counts: "reports/0123B-notes.md" gives "0123B", "0123b.md" gives "0123"
// and "012.md" gives none.
std::optional<std::string> reportNumber(const std::string& target) {
    const std::size_t slash = target.rfind('/');
    const std::string name = slash == std::string::npos ? target : target.substr(slash + 1);
    // Four digits and an optional capital at the start of the name.
    for (std::size_t i = 0; i < 4; ++i)
        if (i >= name.size() || name[i] < '0' || name[i] > '9') return std::nullopt;
    return name.substr(0, name.size() > 4 && name[4] >= 'A' && name[4] <= 'Z' ? 5 : 4);
}

bool acceptable(const std::string& target, const std::optional<std::string>& dataFolder,
                const std::string& home) {
    if (!dataFolder || !reportNumber(target)) return false;
    std::string full = expanded(target, home);
    // A target that is still relative is taken from the data folder, not from the process's
    // working directory.
    if (full.empty() || full.front() != '/') full = *dataFolder + "/" + full;
    const auto rest = VelmorDocRef::inside(VelmorDocRef::canonical(full), *dataFolder);
    // The size test comes before the subtraction, which would wrap around on a shorter string. The
    // ending is case-sensitive, so ".MD" is refused.
    return rest && rest->rfind("reports/", 0) == 0 && rest->size() > 3 &&
           rest->compare(rest->size() - 3, 3, ".md") == 0;
}

}  // namespace velmor::NeedsGuard
