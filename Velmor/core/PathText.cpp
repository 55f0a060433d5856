/*
 * Compares paths as exact bytes, expecting standardised input, and asks the disk only to resolve
 * links or test what is there.
 */
#include "Velmor/core/PathText.h"

#include <sys/stat.h>

#include <climits>
#include <cstdlib>
#include <filesystem>

namespace velmor::pathtext {

std::string standardised(std::string_view path) {
    if (path.empty()) return {};
    std::string out = std::filesystem::path(std::string(path)).lexically_normal().string();
    while (out.size() > 1 && out.back() == '/') out.pop_back();
    if (out.empty()) out.assign(1, '.');
    return out;
}

bool inOrUnder(std::string_view path, std::string_view base) {
    if (base.empty()) return false;
    if (path == base) return true;
    // The general test below would look for a slash at index 1, so "/a" would not count as under
    // "/".
    if (base == "/") return !path.empty() && path.front() == '/';
    // The byte after the base must be a slash: "/a/bc" starts with "/a/b" but is not under it.
    return path.size() > base.size() && path.substr(0, base.size()) == base && path[base.size()] == '/';
}

std::string lastComponent(std::string_view path) {
    while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
    auto slash = path.rfind('/');
    if (slash == std::string_view::npos) return std::string(path);
    return std::string(path.substr(slash + 1));
}

std::string resolvedPath(const std::string& path) {
    char buf[PATH_MAX];
    if (::realpath(path.c_str(), buf) != nullptr) return buf;
    // A path that does not exist yet lands here, its links unresolved.
    return standardised(path);
}

bool isFolder(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool exists(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

}  // namespace velmor::pathtext
