/*
 * Decides whether a path may be used and reads small text files. The path check first tidies the
 * text without touching the disk, then replaces a linked home by its real place, and lastly
 * compares the result with what realpath finds, where a difference reveals a link. Only then are
 * the root and the closed folders compared. Reading a file is a separate step that looks at the
 * opened file alone and knows nothing of root or scope.
 */
#include "velmor_helper/door/DoorFiles.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <vector>

#include "shared/files/UniqueFd.h"
#include "shared/text/Utf8.h"

namespace velmor {

namespace {

// Matches whole path parts: "/a/bc" is not under "/a/b", because the character after the prefix is
// "c" and not "/". Apart from "/", the root must come without a trailing slash.
bool under(const std::string& path, const std::string& root) {
    if (path == root) return true;
    if (root == "/") return !path.empty() && path.front() == '/';
    return path.size() > root.size() && path.compare(0, root.size(), root) == 0 && path[root.size()] == '/';
}

// A HOME that is empty or relative is passed over. An empty result makes the path check skip its
// home step.
std::string readHome() {
    const char* env = std::getenv("HOME");
    if (env && env[0] == '/') return env;
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* found = nullptr;
    if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found && found->pw_dir)
        return found->pw_dir;
    return {};
}

}  // namespace

std::optional<std::string> DoorFiles::resolve(const std::string& path) {
    // A NUL inside the string would cut it short at c_str(), so a different path would be looked
    // up.
    if (path.empty() || path.find('\0') != std::string::npos) return std::nullopt;
    char* resolved = ::realpath(path.c_str(), nullptr);
    if (!resolved) return std::nullopt;
    std::string out = resolved;
    std::free(resolved);
    return out;
}

const std::string& DoorFiles::home() {
    static const std::string kHome = readHome();
    return kHome;
}

std::optional<std::string> DoorFiles::plainFile(const std::string& path, std::size_t limit) {
    if (path.find('\0') != std::string::npos) return std::nullopt;
    // O_NONBLOCK keeps the open of a FIFO from waiting for a writer before the type check below
    // can refuse it. O_NOFOLLOW covers only the last part of the path.
    UniqueFd file(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
    if (!file) return std::nullopt;
    struct stat info {};
    if (::fstat(file.get(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
    if (static_cast<unsigned long long>(info.st_size) > limit) return std::nullopt;
    std::string text;
    // One byte of room above the limit shows growth: with a limit of 10, an eleventh byte is
    // refused, while exactly 10 leave room for the read that returns 0.
    text.resize(limit + 1);
    std::size_t have = 0;
    for (;;) {
        ssize_t n = ::read(file.get(), text.data() + have, text.size() - have);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::nullopt;
        if (n == 0) break;
        have += static_cast<std::size_t>(n);
        // The file grew while it was read.
        if (have > limit) return std::nullopt;
    }
    text.resize(have);
    if (!isValidUtf8(text)) return std::nullopt;
    return text;
}

std::optional<std::string> DoorFiles::path(const std::string& path, const std::string& root,
                                           const DoorScope& scope) {
    return DoorFiles::path(path, root, scope, home());
}

std::optional<std::string> DoorFiles::path(const std::string& path, const std::string& root,
                                           const DoorScope& scope, const std::string& home) {
    if (path.empty() || path.front() != '/' || path.find('\0') != std::string::npos) return std::nullopt;
    std::string plain;
    std::size_t at = 0;
    // "/a//b/./c/" becomes "/a/b/c". A ".." is refused outright, not worked out.
    while (at <= path.size()) {
        std::size_t end = path.find('/', at);
        if (end == std::string::npos) end = path.size();
        std::string part = path.substr(at, end - at);
        at = end + 1;
        if (part.empty() || part == ".") continue;
        if (part == "..") return std::nullopt;
        plain += "/" + part;
    }
    if (plain.empty()) plain = "/";
    // A home reached through a link counts as its resolved self; nothing else may be a link.
    if (!home.empty() && home != "/") {
        // If "/home/me" leads to "/data/me", then "/home/me/n.txt" becomes "/data/me/n.txt" and
        // can pass the comparison below.
        std::string homePlain = home;
        while (homePlain.size() > 1 && homePlain.back() == '/') homePlain.pop_back();
        if (under(plain, homePlain)) {
            if (auto homeReal = resolve(homePlain); homeReal && *homeReal != homePlain)
                plain = *homeReal + plain.substr(homePlain.size());
        }
    }
    auto resolved = resolve(plain);
    if (!resolved || *resolved != plain) return std::nullopt;
    if (!under(*resolved, root)) return std::nullopt;
    for (const auto& closed : scope.closed) {
        // A closed folder that cannot be resolved, for instance because it does not exist, is
        // compared as written.
        std::string closedReal = resolve(closed).value_or(closed);
        if (under(*resolved, closedReal)) return std::nullopt;
    }
    return resolved;
}

}  // namespace velmor
