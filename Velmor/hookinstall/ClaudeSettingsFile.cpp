/*
 * Reads a JSON settings file whole, and replaces it or moves it aside only after comparing its
 * bytes with those the caller expects. The bytes from read() are meant to come back as
 * `expecting`, since nothing is remembered between calls. write() compares, copies the old file to
 * a backup and then puts the new text in place atomically; moveAside() compares and gives the file
 * a backup name instead. Failures are returned as values with a text for the user, and errno
 * carries the finer cause between the helpers.
 */
#include "Velmor/hookinstall/ClaudeSettingsFile.h"

#include "shared/files/PrivateFiles.h"
#include "shared/files/UniqueFd.h"
#include "shared/files/WriteAll.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <ctime>
#include <nlohmann/json.hpp>

namespace velmor {
namespace {

// Also the mode a backup has while it is being filled, before it gets the mode of the file it
// copies.
constexpr unsigned kNewFileMode = 0600;
constexpr unsigned kNewFolderMode = 0700;

std::string baseName(const std::string& path) {
    auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Gives "a" for a/b.json, "/" for /b.json and "." for a bare b.json, so the result can always be
// passed to a system call.
std::string dirName(const std::string& path) {
    auto slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

// These are the four characters JSON treats as whitespace. An empty file passes as well.
bool onlyWhitespace(std::string_view bytes) {
    for (char c : bytes)
        if (c != ' ' && c != '\t' && c != '\n' && c != '\r') return false;
    return true;
}

// Whether something is at `path`, links followed. A path that cannot be examined for another
// reason than absence counts as present, so the read that follows reports it.
bool exists(const std::string& path) {
    struct stat st {};
    // stat follows links, so a link whose target is gone counts as absent.
    if (::stat(path.c_str(), &st) == 0) return true;
    return errno != ENOENT && errno != ENOTDIR;
}

// Works upwards to the first folder that exists, then creates the missing ones from there down. A
// mkdir that fails is noticed when the file is written.
void makeFolders(const std::string& path) {
    if (path.empty() || path == "/" || path == ".") return;
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0) return;
    makeFolders(dirName(path));
    ::mkdir(path.c_str(), kNewFolderMode);
}

// The target with links resolved: realpath of the file, or of its folder when the file is absent.
std::string resolved(const std::string& path) {
    std::array<char, PATH_MAX> buf{};
    if (::realpath(path.c_str(), buf.data())) return buf.data();
    // If the folder is a link to /srv/dots and settings.json is not there yet, the result is
    // /srv/dots/settings.json.
    if (::realpath(dirName(path).c_str(), buf.data())) return std::string(buf.data()) + "/" + baseName(path);
    return path;
}

std::string stampOf(std::chrono::system_clock::time_point now, const char* pattern) {
    std::time_t t = std::chrono::system_clock::to_time_t(now);
    std::tm local{};
    ::localtime_r(&t, &local);
    std::array<char, 64> buf{};
    // strftime returns 0 when the text does not fit, which would give an empty stamp; the pattern
    // used here needs 15 characters of the 64.
    std::size_t n = std::strftime(buf.data(), buf.size(), pattern, &local);
    return std::string(buf.data(), n);
}

// Copies `from` to a new file `to` (which must not exist), with `mode`, synced.
bool copyNew(const std::string& from, const std::string& to, unsigned mode) {
    auto bytes = ClaudeSettingsFile::readBytes(from);
    if (!bytes) return false;
    // O_EXCL makes a taken name fail with EEXIST, which write() relies on to try the next name.
    // The final mode is set with fchmod after the bytes are in, so the umask does not alter it.
    int fd = ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, kNewFileMode);
    if (fd < 0) return false;
    bool ok = writeAll(fd, *bytes) && ::fchmod(fd, mode) == 0 && ::fsync(fd) == 0;
    ok = (::close(fd) == 0) && ok;  // a failed close may be a lost write, so it is checked
    // A partial copy is removed, so it cannot be mistaken for a backup.
    if (!ok) ::unlink(to.c_str());
    return ok;
}

}  // namespace

// Several of these texts promise that the file was left alone, so a failure may be returned only
// from a point where that still holds.
std::string ClaudeSettingsFile::Failure::message() const {
    switch (kind) {
        case Kind::Unreadable:
            return name + " cannot be read \u2014 Velmor has not touched it.";
        case Kind::Invalid:
            return name + " is not valid JSON \u2014 Velmor has not touched it.";
        case Kind::Changed:
            return name + " changed since the preview. Nothing was written \u2014 review it again.";
        case Kind::BackupFailed:
            return "Could not back up " + name + ". Nothing was written.";
        case Kind::WriteFailed:
            return "Could not write " + name + ". The original is untouched.";
        case Kind::UnexpectedHooks:
            return name + ": \"hooks\" has an unexpected type \u2014 Velmor has not touched it.";
    }
    return name;
}

std::optional<std::string> ClaudeSettingsFile::readBytes(const std::string& path) {
    // O_NONBLOCK so that a FIFO planted at the path cannot hang the main thread; only regular
    // files are read.
    UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (!file) return std::nullopt;
    const int fd = file.get();
    struct stat st {};
    // Checked on the open descriptor, so the answer is about the very file that is read, even if
    // the path is replaced meanwhile.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || static_cast<std::size_t>(st.st_size) > kMaxBytes) {
        int err = S_ISDIR(st.st_mode) ? EISDIR : (errno ? errno : EINVAL);
        file.reset();
        // moveAside() takes ENOENT to mean that the file is gone, so a leftover ENOENT must not
        // leave here for a file that did open.
        errno = err == ENOENT ? EINVAL : err;
        return std::nullopt;
    }
    std::string out;
    out.reserve(static_cast<std::size_t>(st.st_size));
    std::array<char, 65536> buf{};
    for (;;) {
        ssize_t n = ::read(fd, buf.data(), buf.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            int err = errno;
            // Closing may change errno, so it is saved first and put back for the caller.
            file.reset();
            errno = err;
            return std::nullopt;
        }
        if (n == 0) break;
        out.append(buf.data(), static_cast<std::size_t>(n));
        // The file may grow after its size was checked, so the limit is applied to the bytes read
        // as well.
        if (out.size() > kMaxBytes) {
            file.reset();
            errno = EFBIG;
            return std::nullopt;
        }
    }
    return out;
}

ClaudeSettingsFile::Outcome<ClaudeSettingsFile::Contents> ClaudeSettingsFile::read(const std::string& path) {
    const std::string name = baseName(path);
    // Absence is not a failure: the contents are simply empty, and passing that on to write()
    // means the file must still be absent.
    if (!exists(path)) return Contents{std::nullopt};
    auto bytes = readBytes(path);
    if (!bytes) return Failure{Failure::Kind::Unreadable, name};
    // A blank file keeps its bytes instead of counting as absent, because write() compares them
    // exactly.
    if (onlyWhitespace(*bytes)) return Contents{std::move(bytes)};
    // accept() validates without building a tree and without recursion.
    std::size_t first = bytes->find_first_not_of(" \t\n\r");
    // Valid JSON is not enough: [1] and 3 are accepted by the parser but refused here, as the file
    // must be an object.
    if (!nlohmann::json::accept(*bytes) || first == std::string::npos || (*bytes)[first] != '{')
        return Failure{Failure::Kind::Invalid, name};
    return Contents{std::move(bytes)};
}

std::string ClaudeSettingsFile::freeBackupPath(const std::string& path,
                                               std::chrono::system_clock::time_point now) {
    const std::string base = path + ".bak-" + stampOf(now, "%Y%m%d-%H%M%S");
    std::string candidate = base;
    struct stat st {};
    // lstat also sees a link whose target is gone, so such a name counts as taken. Backups made
    // within one second end in the stamp, then -2, then -3. The name is only free at this moment,
    // so callers must create it in a way that fails if it exists.
    for (int n = 2; ::lstat(candidate.c_str(), &st) == 0; ++n) candidate = base + "-" + std::to_string(n);
    return candidate;
}

ClaudeSettingsFile::Outcome<std::optional<std::string>> ClaudeSettingsFile::write(
    std::string_view bytes, const std::string& path, const std::optional<std::string>& expecting,
    const WriteOptions& options) {
    const std::string name = baseName(path);
    const bool existed = exists(path);
    if (existed) {
        auto onDisk = readBytes(path);
        if (!onDisk) return Failure{Failure::Kind::Unreadable, name};
        // With nothing expected, any file found is a change; with bytes expected, they must match
        // exactly. The branch below covers a file that was expected and has gone.
        if (!expecting || *expecting != *onDisk) return Failure{Failure::Kind::Changed, name};
    } else if (expecting) {
        return Failure{Failure::Kind::Changed, name};
    }

    // The write replaces a name, so aiming at the link itself would turn it into a plain file and
    // leave its target old.
    const std::string target = resolved(path);
    std::optional<std::string> backup;
    unsigned mode = kNewFileMode;
    if (existed) {
        struct stat st {};
        // Keeps the nine permission bits and drops the file type: 0100644 becomes 0644. Backup and
        // new file both get this mode.
        if (::stat(target.c_str(), &st) == 0) mode = st.st_mode & 0777;
        // Taken once, so all attempts share one stamp and differ only in the number at the end.
        auto now = options.now ? options.now() : std::chrono::system_clock::now();
        // A name taken between the search and the create moves on to the next free one.
        bool made = false;
        for (int attempt = 0; attempt < 100 && !made; ++attempt) {
            std::string candidate = freeBackupPath(path, now);
            if (copyNew(target, candidate, mode)) {
                backup = candidate;
                made = true;
            } else if (errno != EEXIST) {
                // Another error, such as a full disk, would not go away with another name.
                break;
            }
        }
        if (!made) return Failure{Failure::Kind::BackupFailed, name};
    } else {
        makeFolders(dirName(target));
    }

    // A crash leaves either the old file or the new one; a temporary file left by a crash is never
    // reused or followed.
    if (!writeFileAtomic(target, bytes, AtomicWriteOptions{mode, options.beforeRename}))
        return Failure{Failure::Kind::WriteFailed, name};
    // Empty when there was no file before, and so nothing to back up.
    return backup;
}

ClaudeSettingsFile::Outcome<std::string> ClaudeSettingsFile::moveAside(const std::string& path,
                                                                       const std::string& expecting,
                                                                       const WriteOptions& options) {
    const std::string name = baseName(path);
    auto onDisk = readBytes(path);
    // The caller expected bytes, so a missing file counts as changed, not as unreadable.
    if (!onDisk) return Failure{errno == ENOENT ? Failure::Kind::Changed : Failure::Kind::Unreadable, name};
    if (*onDisk != expecting) return Failure{Failure::Kind::Changed, name};
    auto now = options.now ? options.now() : std::chrono::system_clock::now();
    // link() never replaces a name, so a backup name taken meanwhile moves on to the next one.
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string candidate = freeBackupPath(path, now);
        if (::link(path.c_str(), candidate.c_str()) == 0) {
            // At this point the file has two names. If the old one cannot be removed, the new one
            // is taken away again, so the file stays where it was.
            if (::unlink(path.c_str()) != 0) {
                ::unlink(candidate.c_str());
                return Failure{Failure::Kind::WriteFailed, name};
            }
            return candidate;
        }
        // Only a taken name is worth another try; a file system without hard links, for one, ends
        // the loop here.
        if (errno != EEXIST) break;
    }
    return Failure{Failure::Kind::BackupFailed, name};
}

}  // namespace velmor
