#include "sweep/SandboxSweep.h"

#include "shared/files/UniqueFd.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <climits>
#include <cstring>

namespace velmor {
namespace {

std::optional<std::string> readLink(const std::string& path) {
    char buf[PATH_MAX];
    const ssize_t n = ::readlink(path.c_str(), buf, sizeof buf);
    if (n <= 0 || static_cast<std::size_t>(n) >= sizeof buf) return std::nullopt;
    return std::string(buf, static_cast<std::size_t>(n));
}

std::optional<pid_t> pidOf(const char* name) {
    long v = 0;
    const char* end = name + std::strlen(name);
    auto [p, ec] = std::from_chars(name, end, v);
    if (ec != std::errc() || p != end || name == end || v <= 0 || v > INT_MAX) return std::nullopt;
    return static_cast<pid_t>(v);
}

std::string absolute(const std::string& path) {
    if (!path.empty() && path.front() == '/') return path;
    char cwd[PATH_MAX];
    if (!::getcwd(cwd, sizeof cwd)) return path;
    return std::string(cwd) + "/" + path;
}

// glibc 2.36 has no wrapper for openat2.
int openInRoot(int rootFd, const std::string& path) {
    open_how how{};
    how.flags = O_PATH | O_CLOEXEC;
    how.resolve = RESOLVE_IN_ROOT | RESOLVE_NO_MAGICLINKS;
    long fd;
    do {
        fd = ::syscall(SYS_openat2, rootFd, path.c_str(), &how, sizeof how);
    } while (fd < 0 && (errno == EAGAIN || errno == EINTR));
    return static_cast<int>(fd);
}

}  // namespace

SandboxSweep SandboxSweep::forThisProcess() {
    return SandboxSweep("/proc", ::getuid(), ::getpid());
}

std::optional<SandboxSweep::Request> SandboxSweep::parseArguments(const std::vector<std::string>& args) {
    if (args.size() == 2) return Request{args[0], args[1], false};
    if (args.size() == 3 && args[2] == "read") return Request{args[0], args[1], true};
    return std::nullopt;
}

std::optional<uid_t> SandboxSweep::realUid(const std::string& pidDir) const {
    const UniqueFd fd(::open((pidDir + "/status").c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) return std::nullopt;
    char buf[4096];
    const ssize_t n = ::read(fd.get(), buf, sizeof buf - 1);
    if (n <= 0) return std::nullopt;
    const std::string_view text(buf, static_cast<std::size_t>(n));
    auto at = text.find("\nUid:");
    if (at == std::string_view::npos) return std::nullopt;
    at += 5;
    while (at < text.size() && (text[at] == '\t' || text[at] == ' ')) ++at;
    unsigned long uid = 0;
    auto [p, ec] = std::from_chars(text.data() + at, text.data() + text.size(), uid);
    if (ec != std::errc() || p == text.data() + at) return std::nullopt;
    return static_cast<uid_t>(uid);
}

bool SandboxSweep::mayUse(int rootFd, const std::string& path, FileId want, bool writeMode) const {
    const UniqueFd fd(openInRoot(rootFd, path));
    if (!fd) return false;
    struct stat st {};
    bool ok = ::fstat(fd.get(), &st) == 0 && st.st_dev == want.dev && st.st_ino == want.ino;
    if (ok && writeMode) {
        struct statvfs vfs {};
        ok = ::fstatvfs(fd.get(), &vfs) == 0 && !(vfs.f_flag & ST_RDONLY);
    }
    return ok;
}

int SandboxSweep::run(const std::vector<std::string>& args, std::string& out, std::string& err) const {
    auto request = parseArguments(args);
    if (!request) {
        err += kUsageLine;
        return kUsage;
    }
    const std::string allowed = absolute(request->allowed);
    const std::string canary = absolute(request->canary);
    struct stat allowedStat {
    }, canaryStat{};
    if (::stat(allowed.c_str(), &allowedStat) != 0 || ::stat(canary.c_str(), &canaryStat) != 0) {
        err += kMissingPathLine;
        return kMissingPath;
    }
    const FileId allowedId{allowedStat.st_dev, allowedStat.st_ino};
    const FileId canaryId{canaryStat.st_dev, canaryStat.st_ino};

    // The tool runs unsandboxed (the helper starts it): its namespace is the reference.
    const auto ownNamespace = readLink(m_procRoot + "/self/ns/mnt");
    DIR* dir = ::opendir(m_procRoot.c_str());
    if (!dir || !ownNamespace) {
        if (dir) ::closedir(dir);
        return kNoProcessList;
    }
    while (const dirent* entry = ::readdir(dir)) {
        const auto pid = pidOf(entry->d_name);
        if (!pid || *pid <= 1 || *pid == m_self) continue;
        const std::string pidDir = m_procRoot + "/" + entry->d_name;
        // A process that ends or turns unreadable on the way is passed over.
        if (realUid(pidDir) != m_uid) continue;
        const auto ns = readLink(pidDir + "/ns/mnt");
        if (!ns || *ns == *ownNamespace) continue;
        const UniqueFd root(::open((pidDir + "/root").c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
        if (!root) continue;
        const bool writeMode = !request->readMode;
        const bool match = mayUse(root.get(), allowed, allowedId, writeMode) &&
                           !mayUse(root.get(), canary, canaryId, writeMode);
        if (match) out += std::to_string(*pid) + "\n";
    }
    ::closedir(dir);
    return kListed;
}

}  // namespace velmor
