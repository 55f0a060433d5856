/*
 * Finds the home folder by trying three sources in turn: the test override, the password database,
 * then HOME. Each source counts only as an absolute path, and "/" is the answer when none fits.
 * Trailing slashes are dropped from what is returned.
 */
#include "shared/files/AccountHome.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

namespace velmor {
namespace {

bool ownPrivateFolder(const std::string& path) {
    struct stat info {};
    // The mask 07777 takes in the setuid, setgid and sticky bits, so 02700 fails as well as 0755.
    return ::lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == ::getuid() &&
           (info.st_mode & 07777) == 0700;
}

bool ownPlainFile(const std::string& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && info.st_uid == ::getuid();
}

// Same folder: the same device and inode, so "/a/b/" and "/a/b" agree.
bool sameFolder(const std::string& a, const std::string& b) {
    struct stat one {};
    struct stat two {};
    return ::stat(a.c_str(), &one) == 0 && ::stat(b.c_str(), &two) == 0 && one.st_dev == two.st_dev &&
           one.st_ino == two.st_ino;
}

std::string trimmed(std::string path) {
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    return path;
}

}  // namespace

std::optional<std::string> testAccountHome() {
    const char* named = std::getenv(kTestAccountHomeVariable);
    const char* home = std::getenv("HOME");
    if (!named || named[0] != '/' || !home || home[0] != '/') return std::nullopt;
    // Trimmed before the checks because lstat follows a link whose path ends in a slash.
    const std::string folder = trimmed(named);
    if (!ownPrivateFolder(folder) || !sameFolder(folder, home)) return std::nullopt;
    if (!ownPlainFile(folder + "/" + kTestHomeMarker)) return std::nullopt;
    return folder;
}

std::string accountHomeFolder() {
    if (auto test = testAccountHome()) return *test;
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf gives -1 when it has no figure, hence the fallback size.
    std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
    passwd entry{};
    passwd* found = nullptr;
    // getpwuid_r also returns 0 when the user has no entry; only a null `found` tells that.
    if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found &&
        found->pw_dir && found->pw_dir[0] == '/')
        return trimmed(found->pw_dir);
    const char* home = std::getenv("HOME");
    if (home && home[0] == '/') return trimmed(home);
    return "/";
}

}  // namespace velmor
