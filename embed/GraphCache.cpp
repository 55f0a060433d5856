/*
 * Names the graph files kept for each store in a per-user cache folder, tests that folder and
 * clears out old files. A store's resolved path is hashed to a stem, and its files in the folder
 * begin with that stem, so ours can tell from a name alone which store it belongs to. pruneGraphs
 * combines these: it lists the folder once, finds stems whose store is gone, then deletes their
 * files and this store's outdated graphs.
 */
#include "embed/GraphCache.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <vector>

#include "embed/Cli.h"
#include "embed/DB.h"

namespace velmor::embed {
namespace {

// lstat makes a symbolic link fail the directory test. The folder must also belong to this user
// and be writable by neither group nor others (022). A folder just made is put through the same
// test.
bool folderTrusted(const std::string& path, bool create) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) {
        if (!create) return false;
        if (::mkdir(path.c_str(), 0700) != 0) return false;
        if (::lstat(path.c_str(), &st) != 0) return false;
    }
    return S_ISDIR(st.st_mode) && st.st_uid == ::getuid() && (st.st_mode & 022) == 0;
}

std::string parentOf(const std::string& path) {
    auto slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

bool isStemChar(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
}

}  // namespace

std::string cacheDir() {
    const char* set = std::getenv("VELMOR_EMBED_CACHE");
    if (set && *set) return set;
    const char* xdg = std::getenv("XDG_CACHE_HOME");
    std::string base;
    if (xdg && *xdg == '/') {
        base = xdg;
    } else {
        const char* home = std::getenv("HOME");
        base = std::string(home ? home : "") + "/.cache";
    }
    return base + "/velmor/vectors";
}

bool cacheTrusted(bool create) {
    // The parent goes first, since mkdir makes one level at a time; anything above the parent must
    // already exist. Trailing slashes are cut beforehand, or the parent of "/a/b/" would come out
    // as "/a/b" itself.
    std::string dir = cacheDir();
    while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
    return folderTrusted(parentOf(dir), create) && folderTrusted(dir, create);
}

std::string graphStem(const std::string& dbPath) {
    uint64_t h = 0xcbf29ce484222325ull;
    // FNV-1a over the resolved path, so two spellings of one store that differ by links share a
    // stem. Changing the hash or its 16 lowercase digits would cut existing files off from their
    // stores.
    for (unsigned char c : realPath(dbPath)) {
        h ^= c;
        h *= 0x100000001b3ull;
    }
    char buf[17];
    std::snprintf(buf, sizeof buf, "%016" PRIx64, h);
    return buf;
}

std::string graphPath(const std::string& dbPath, uint64_t generation) {
    return cacheDir() + "/" + graphStem(dbPath) + "-" + std::to_string(generation) + ".usearch";
}

bool plainFile(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Accepts a stem followed by ".path", by "-7.usearch", or by "-7.usearch.ab12cd", where the last
// piece must have six characters. Other names give nothing, which keeps pruneGraphs from deleting
// unrelated files in the folder.
std::optional<std::string> ours(const std::string& name) {
    if (name.size() <= 17) return std::nullopt;
    for (size_t i = 0; i < 16; ++i)
        if (!isStemChar(name[i])) return std::nullopt;
    std::string stem = name.substr(0, 16), rest = name.substr(16);
    if (rest == ".path") return stem;
    std::vector<std::string> pieces;
    size_t start = 0;
    while (true) {
        size_t dot = rest.find('.', start);
        pieces.push_back(rest.substr(start, dot == std::string::npos ? std::string::npos : dot - start));
        if (dot == std::string::npos) break;
        start = dot + 1;
    }
    if (pieces.size() != 2 && pieces.size() != 3) return std::nullopt;
    if (pieces[0].empty() || pieces[0][0] != '-') return std::nullopt;
    for (size_t i = 1; i < pieces[0].size(); ++i)
        if (pieces[0][i] < '0' || pieces[0][i] > '9') return std::nullopt;
    if (pieces[1] != "usearch") return std::nullopt;
    if (pieces.size() == 3 && pieces[2].size() != 6) return std::nullopt;
    return stem;
}

void pruneGraphs(const std::string& dbPath, const std::optional<std::string>& keep) {
    const std::string dir = cacheDir();
    const std::string mine = graphStem(dbPath);
    if (!cacheTrusted(false)) return;
    DIR* d = ::opendir(dir.c_str());
    if (!d) return;
    std::vector<std::string> names;
    while (dirent* e = ::readdir(d)) names.emplace_back(e->d_name);
    ::closedir(d);

    // Orphans are gathered in a pass of their own because the listing has no set order: a graph
    // may come before the sidecar that shows its store is gone.
    std::set<std::string> orphaned;
    for (const auto& name : names) {
        auto stem = ours(name);
        if (!stem || *stem == mine || !name.ends_with(".path")) continue;
        const std::string full = dir + "/" + name;
        if (!plainFile(full)) continue;
        auto text = readWholeFile(full, 1 << 16);
        if (!text || text->empty() || (*text)[0] != '/') continue;
        if (::access(text->c_str(), F_OK) == 0) continue;
        // A store counts as gone only while its folder is still there. If the folder is missing
        // too, as with an unmounted disk, the graphs stay.
        if (::access(parentOf(*text).c_str(), F_OK) != 0) continue;
        orphaned.insert(*stem);
    }
    for (const auto& name : names) {
        auto stem = ours(name);
        if (!stem) continue;
        const std::string full = dir + "/" + name;
        if (!plainFile(full)) continue;
        // Without keep, all of this store's graphs go. keep must be spelled as graphPath builds
        // it, since whole paths are compared. The store's own ".path" file is left alone.
        bool mineGraph =
            *stem == mine && name.find(".usearch") != std::string::npos && (!keep || *keep != full);
        if (mineGraph || orphaned.count(*stem)) ::unlink(full.c_str());
    }
    // A run killed while writing this store's sidecar leaves the atomic writer's temporary file;
    // the store's index lock is held here, so no other run of this store is writing one now.
    const std::string sidecarTemp = "." + mine + ".path.tmp-";
    // These names start with a dot, which is no hex digit, so ours turns them down and the loop
    // above leaves them.
    for (const auto& name : names)
        if (name.starts_with(sidecarTemp) && plainFile(dir + "/" + name))
            ::unlink((dir + "/" + name).c_str());
}

}  // namespace velmor::embed
