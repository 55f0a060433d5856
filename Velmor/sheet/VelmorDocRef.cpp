/*
 * Turns written paths into a root plus a relative path. Absolute and "~/" texts are made canonical
 * and matched first against the data folder, then against the listed repos; other texts are read
 * as a data-folder file or as "repo:path". A match counts only when what is left below the root is
 * a clean path, and a text that matches nothing is handed back as it came.
 */
#include "Velmor/sheet/VelmorDocRef.h"

#include <sys/stat.h>

#include <climits>
#include <cstdlib>
#include <vector>

#include "Velmor/core/PathText.h"
#include "Velmor/sheet/SheetRoots.h"
#include "Velmor/sheet/VelmorSheetModel.h"

namespace velmor {

namespace {

std::optional<std::string> realPath(const std::string& path) {
    char buf[PATH_MAX];
    if (::realpath(path.c_str(), buf) == nullptr) {
        return std::nullopt;
    }
    return std::string(buf);
}

bool regularFileAt(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

// This also shuts out leading, trailing and doubled slashes as well as "..": "a/b.md" passes,
// while "/a", "a/", "a//b" and "../b" fail.
bool VelmorDocRef::isCleanPath(const std::string& path) {
    if (path.empty()) {
        return false;
    }
    std::size_t start = 0;
    while (true) {
        const std::size_t slash = path.find('/', start);
        const std::string piece =
            path.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
        if (piece.empty() || piece.front() == '.') {
            return false;
        }
        if (slash == std::string::npos) {
            return true;
        }
        start = slash + 1;
    }
}

// Walks up from the full path until realpath accepts a folder, then puts the missing pieces back.
// If /data links to /mnt/d and holds no "new", "/data/new/x.md" becomes "/mnt/d/new/x.md".
std::string VelmorDocRef::canonical(const std::string& path) {
    std::string at = pathtext::standardised(path);
    std::vector<std::string> missing;
    std::optional<std::string> found;
    while (true) {
        if (at == "/" || at.empty()) {
            break;
        }
        found = realPath(at);
        if (found) {
            break;
        }
        const std::size_t slash = at.rfind('/');
        if (slash == std::string::npos) {
            missing.insert(missing.begin(), at);
            at.clear();
            break;
        }
        // Pieces are found last to first, so each goes in at the front to keep the written order.
        missing.insert(missing.begin(), at.substr(slash + 1));
        at = slash == 0 ? "/" : at.substr(0, slash);
    }
    std::string out = found ? *found : at;
    // The root is held as empty text while joining, or the first piece would give "//x".
    if (out == "/") {
        out.clear();
    }
    for (const std::string& part : missing) {
        out += "/" + part;
    }
    return out.empty() ? "/" : out;
}

// Only the root is made canonical here; the caller must pass a path that already is, or links
// would make the comparison miss.
std::optional<std::string> VelmorDocRef::inside(const std::string& canonicalPath, const std::string& root) {
    // Exact comparison: on a case-sensitive file system another letter case is another folder.
    const std::string rc = canonical(root);
    const std::string base = rc == "/" ? "" : rc;
    // The path needs the base, a slash and at least one more character, so the root itself is not
    // inside, and the size test keeps the index in range. For "/data", the path "/database/x"
    // fails because position 5 holds "b".
    if (canonicalPath.size() < base.size() + 2 || canonicalPath[base.size()] != '/' ||
        canonicalPath.compare(0, base.size(), base) != 0) {
        return std::nullopt;
    }
    std::string rest = canonicalPath.substr(base.size() + 1);
    if (!isCleanPath(rest)) {
        return std::nullopt;
    }
    return rest;
}

VelmorDocRef VelmorDocRef::resolving(const std::string& text, const std::string& home,
                                     const SheetRoots& roots) {
    const std::optional<std::string> data = roots.data();
    const bool absolute = text.rfind("/", 0) == 0;
    const bool tilde = text.rfind("~/", 0) == 0;
    if (!absolute && !tilde) {
        const std::size_t colon = text.find(':');
        if (colon != std::string::npos) {
            // An existing data-folder file whose name contains a colon wins over the repo reading.
            if (data && regularFileAt(*data + "/" + text)) {
                return {std::nullopt, text};
            }
            const std::string name = text.substr(0, colon);
            const std::string rest = text.substr(colon + 1);
            // "site:docs/a.md" becomes repo "site" with "docs/a.md". Whether such a repo is listed
            // is not checked here; that shows when the document is loaded.
            if (VelmorSheetModel::isRepoName(name) && isCleanPath(rest)) {
                return {name, rest};
            }
        }
        return {std::nullopt, text};
    }
    const std::string full = tilde ? home + text.substr(1) : text;
    const std::string c = canonical(full);
    // The data folder goes first, so a file that lies in both it and a repo belongs to the data
    // folder. Among repos the first match in list order wins.
    if (data) {
        if (auto rest = inside(c, *data)) {
            return {std::nullopt, *rest};
        }
    }
    if (roots.repos) {
        for (const VelmorPlaces::Repo& repo : roots.repos()) {
            if (auto rest = inside(c, repo.path)) {
                return {repo.name, *rest};
            }
        }
    }
    return {std::nullopt, text};
}

}  // namespace velmor
