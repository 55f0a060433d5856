/*
 * Creates private folders, replaces files whole, appends records and reads files up to a limit,
 * reporting failures as Status values. Folder walks and rewrites work relative to an open folder
 * descriptor, so later steps act on the folder that was opened. Appends go from appendLineLocked,
 * which takes the lock, to appendWholeLine, which measures, writes and cuts back through
 * FileCalls. Several steps pass the cause of a failure on in errno, so it has to survive the
 * cleanup between them.
 */
#include "shared/files/PrivateFiles.h"

#include "shared/files/UniqueFd.h"
#include "shared/files/WriteAll.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <random>
#include <vector>

namespace velmor {
namespace {

// Empty pieces are skipped, so "/a//b/" gives "a" and "b".
std::vector<std::string> splitComponents(std::string_view rel) {
    std::vector<std::string> parts;
    size_t i = 0;
    while (i < rel.size()) {
        size_t j = rel.find('/', i);
        if (j == std::string_view::npos) j = rel.size();
        if (j > i) parts.emplace_back(rel.substr(i, j - i));
        i = j + 1;
    }
    return parts;
}

std::string baseName(const std::string& path) {
    auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The shared whole-buffer write, its failure told with `what`.
Status writeAll(int fd, std::string_view data, const std::string& what) {
    if (Status st = velmor::writeAll(fd, data); !st) return Status::fromErrno(errno, what);
    return Status::ok();
}

std::string randomSuffix() {
    // One generator per thread, so callers need no lock. A clash between names is caught by O_EXCL
    // in writeFileAtomic, not here.
    static thread_local std::mt19937_64 rng{std::random_device{}()};
    static constexpr char kHex[] = "0123456789abcdef";
    std::string s(12, '0');
    for (auto& c : s) c = kHex[rng() & 15];
    return s;
}

}  // namespace

std::string parentDir(const std::string& path) {
    auto slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

Status ensurePrivateDir(const std::string& anchor, const std::string& path) {
    std::array<char, PATH_MAX> buf{};
    if (!::realpath(anchor.c_str(), buf.data()))
        return Status::fromErrno(errno, "Velmor could not resolve " + anchor);
    std::string realAnchor = buf.data();

    // The path may be spelled with the anchor as given or as resolved. The character after the
    // prefix must be a slash, or "/home/ab" would pass as lying inside "/home/a".
    std::string_view rel;
    if (path == anchor || path == realAnchor) {
        rel = {};
    } else if (path.size() > anchor.size() && path.compare(0, anchor.size(), anchor) == 0 &&
               (anchor.back() == '/' || path[anchor.size()] == '/')) {
        rel = std::string_view(path).substr(anchor.size());
    } else if (path.size() > realAnchor.size() && path.compare(0, realAnchor.size(), realAnchor) == 0 &&
               path[realAnchor.size()] == '/') {
        rel = std::string_view(path).substr(realAnchor.size());
    } else {
        return Status::invalid(path + " is not inside " + anchor + ".");
    }

    UniqueFd dir(::open(realAnchor.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dir.valid()) return Status::fromErrno(errno, "Velmor could not open " + realAnchor);
    std::string walked = realAnchor;
    for (const auto& part : splitComponents(rel)) {
        // A ".." would climb back out of the anchor that the prefix test just established.
        if (part == "." || part == "..") return Status::invalid(path + " has a relative component.");
        walked += "/" + part;
        // An existing name is accepted here whatever it is; the openat below decides whether it is
        // a real folder.
        if (::mkdirat(dir.get(), part.c_str(), kPrivateDirMode) != 0 && errno != EEXIST)
            return Status::fromErrno(errno, "Velmor could not create " + walked);
        UniqueFd next(::openat(dir.get(), part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!next.valid()) {
            // Opening a link with these flags can fail with either errno, so fstatat looks at the
            // entry itself to word the refusal.
            if (errno == ELOOP || errno == ENOTDIR) {
                struct stat st {};
                if (::fstatat(dir.get(), part.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode))
                    return Status::denied(walked + " is a symbolic link.");
                return Status::denied(walked + " is not a folder.");
            }
            return Status::fromErrno(errno, "Velmor could not open " + walked);
        }
        // The next component is looked up from this descriptor, so renaming a parent meanwhile
        // cannot redirect the walk.
        dir = std::move(next);
    }

    // Only the last folder is checked for owner and mode. When `path` equals the anchor the loop
    // never runs, and the anchor itself is checked and narrowed.
    struct stat st {};
    if (::fstat(dir.get(), &st) != 0) return Status::fromErrno(errno, "Velmor could not inspect " + walked);
    if (st.st_uid != ::geteuid()) return Status::denied(walked + " belongs to another user.");
    if ((st.st_mode & 07777) != kPrivateDirMode && ::fchmod(dir.get(), kPrivateDirMode) != 0)
        return Status::fromErrno(errno, "Velmor could not make " + walked + " private");
    return Status::ok();
}

Status checkPrivateDir(const std::string& path) {
    struct stat st {};
    // lstat, not stat, so that a link is seen as a link rather than as the folder behind it.
    if (::lstat(path.c_str(), &st) != 0) return Status::fromErrno(errno, path);
    if (S_ISLNK(st.st_mode)) return Status::denied(path + " is a symbolic link.");
    if (!S_ISDIR(st.st_mode)) return Status::denied(path + " is not a folder.");
    if (st.st_uid != ::geteuid()) return Status::denied(path + " belongs to another user.");
    if ((st.st_mode & 07777) != kPrivateDirMode) return Status::denied(path + " is open to other users.");
    return Status::ok();
}

Status writeFileAtomic(const std::string& path, std::string_view data, unsigned mode) {
    return writeFileAtomic(path, data, AtomicWriteOptions{mode, {}});
}

Status writeFileAtomic(const std::string& path, std::string_view data, const AtomicWriteOptions& options) {
    const unsigned mode = options.mode;
    const std::string dirPath = parentDir(path);
    // Creating, renaming and unlinking all go through this descriptor, which keeps the temporary
    // file and the target in the same folder and so on one file system, as the rename needs.
    UniqueFd dir(::open(dirPath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dir.valid()) return Status::fromErrno(errno, "Velmor could not open the folder of " + path);

    const std::string base = baseName(path);
    std::string tmpName;
    UniqueFd file;
    // Only a name already taken leads to another try; any other error returns at once. After 16
    // clashes the write gives up.
    for (int attempt = 0; attempt < 16 && !file.valid(); ++attempt) {
        tmpName = "." + base + ".tmp-" + randomSuffix();
        file = UniqueFd(::openat(dir.get(), tmpName.c_str(),
                                 O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, kPrivateFileMode));
        if (!file.valid() && errno != EEXIST)
            return Status::fromErrno(errno, "Velmor could not write " + path);
    }
    if (!file.valid()) return Status::io("Velmor could not find a free temporary name beside " + path + ".");

    // From here on a failure is kept in `st` rather than returned, so that every path reaches the
    // unlink below.
    Status st = options.fill ? options.fill(file.get())
                             : writeAll(file.get(), data, "Velmor could not write " + path);
    // The file starts as 0600 and gets the requested mode only once its contents are in, so a
    // wider mode never shows a half-written file.
    if (st && ::fchmod(file.get(), mode) != 0)
        st = Status::fromErrno(errno, "Velmor could not set the mode of " + path);
    // The contents must be on disk before the rename; otherwise a crash could leave the target's
    // name on data that was never stored.
    if (st && options.sync && ::fsync(file.get()) != 0)
        st = Status::fromErrno(errno, "Velmor could not sync " + path);
    file.reset();
    if (st && options.beforeRename) options.beforeRename(dirPath + "/" + tmpName);
    if (st && ::renameat(dir.get(), tmpName.c_str(), dir.get(), base.c_str()) != 0)
        st = Status::fromErrno(errno, "Velmor could not replace " + path);
    // Covers a failed fill, write, chmod, sync or rename alike: the temporary file goes and the
    // target has not been touched.
    if (!st) {
        ::unlinkat(dir.get(), tmpName.c_str(), 0);
        return st;
    }
    // The rename is a change to the folder, so the folder needs a sync of its own to outlast a
    // crash.
    if (options.sync) ::fsync(dir.get());
    return Status::ok();
}

int FileCalls::callOpen(const char* path, int flags, unsigned mode) const {
    return open ? open(path, flags, mode) : ::open(path, flags, static_cast<mode_t>(mode));
}

ssize_t FileCalls::callWrite(int fd, const char* data, std::size_t size) const {
    return write ? write(fd, data, size) : ::write(fd, data, size);
}

int FileCalls::callSync(int fd) const {
    return sync ? sync(fd) : ::fsync(fd);
}

int FileCalls::callTrim(int fd, off_t length) const {
    return trim ? trim(fd, length) : ::ftruncate(fd, length);
}

int FileCalls::callRename(const char* from, const char* to) const {
    return rename ? rename(from, to) : ::rename(from, to);
}

int FileCalls::callUnlink(const char* path) const {
    return unlink ? unlink(path) : ::unlink(path);
}

Status FileCalls::writeWhole(int fd, std::string_view data, const std::string& what) const {
    // `done` counts the bytes already accepted. If 4 of 10 go out first, the next call starts at
    // offset 4 with 6 left.
    for (std::size_t done = 0; done < data.size();) {
        const ssize_t n = callWrite(fd, data.data() + done, data.size() - done);
        if (n < 0 && errno == EINTR) continue;
        // A write that returns 0 sets no errno and could repeat forever, so it ends the loop as
        // EIO.
        if (n <= 0) {
            const int cause = n < 0 ? errno : EIO;
            // appendWholeLine takes its cause from errno, not from the Status.
            errno = cause;
            return Status::fromErrno(cause, what);
        }
        done += static_cast<std::size_t>(n);
    }
    return Status::ok();
}

Status appendWholeLine(int fd, std::string_view line, const std::string& what, const FileCalls& calls,
                       bool sync) {
    // The size now is the length a failed append is cut back to. Another appender writing after
    // this point would lose its line in that cut, which is why the caller must keep others out.
    struct stat st {};
    if (::fstat(fd, &st) != 0) return Status::fromErrno(errno, what);
    std::string whole;
    // Two extra bytes: one for a line break that may be needed in front, one for the break at the
    // end.
    whole.reserve(line.size() + 2);
    if (st.st_size > 0) {
        char last = '\n';
        ssize_t got = 0;
        while ((got = ::pread(fd, &last, 1, st.st_size - 1)) < 0 && errno == EINTR) {
        }
        // A file holding "a\nb" given "c" becomes "a\nb\nc\n". An unreadable last byte is treated
        // as torn too; at worst that adds a blank line, which recordLines drops.
        if (got != 1 || last != '\n') whole.push_back('\n');
    }
    whole.append(line);
    whole.push_back('\n');
    // Holds the first failure, because the trim below may overwrite errno.
    int cause = 0;
    if (!calls.writeWhole(fd, whole, what)) cause = errno;
    // A failed sync is undone like a failed write, so a reported failure does not leave a complete
    // line behind on purpose.
    if (cause == 0 && sync && calls.callSync(fd) != 0) cause = errno;
    if (cause == 0) return Status::ok();
    // Whatever part reached the file comes off again. Should that fail too, the next append still
    // starts on a line of its own, so the torn part never takes a record with it.
    while (calls.callTrim(fd, st.st_size) != 0 && errno == EINTR) {
    }
    errno = cause;
    return Status::fromErrno(cause, what);
}

Status appendLineLocked(const std::string& path, std::string_view line, const FileCalls& calls) {
    // Opened for reading as well, since appendWholeLine reads the last byte to see whether the
    // previous line was finished.
    UniqueFd file(calls.callOpen(
        path.c_str(), O_RDWR | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, kPrivateFileMode));
    if (!file.valid()) return Status::fromErrno(errno, "Velmor could not open " + path);
    struct stat st {};
    if (::fstat(file.get(), &st) != 0) return Status::fromErrno(errno, "Velmor could not inspect " + path);
    if (!S_ISREG(st.st_mode)) return Status::denied(path + " is not a regular file.");
    // The lock comes before appendWholeLine measures the file, so the length it may cut back to
    // includes every line of earlier lock holders.
    while (::flock(file.get(), LOCK_EX) != 0) {
        if (errno != EINTR) return Status::fromErrno(errno, "Velmor could not lock " + path);
    }
    Status result = appendWholeLine(file.get(), line, "Velmor could not append to " + path, calls);
    // Unlocking may change errno, so the append's cause is put back for the caller.
    const int cause = errno;
    ::flock(file.get(), LOCK_UN);
    errno = cause;
    return result;
}

// The views point into `text`, which must outlive them. "a\n\nb\nc" gives "a" and "b": the empty
// line and the unfinished "c" are left out.
std::vector<std::string_view> recordLines(std::string_view text) {
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) break;  // torn: no line break yet
        if (end > start) lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

Result<std::string> readFileLimited(const std::string& path, std::size_t maxBytes) {
    // O_NONBLOCK keeps the open from waiting for a writer when the path is a FIFO; the S_ISREG
    // test then refuses it.
    UniqueFd file(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
    if (!file.valid()) return Status::fromErrno(errno, "Velmor could not open " + path);
    struct stat st {};
    if (::fstat(file.get(), &st) != 0) return Status::fromErrno(errno, "Velmor could not inspect " + path);
    if (!S_ISREG(st.st_mode)) return Status::denied(path + " is not a regular file.");
    // Refuses early, before memory is reserved. A file of exactly `maxBytes` is allowed.
    if (static_cast<std::size_t>(st.st_size) > maxBytes) return Status::tooLarge(path + " is too large.");
    std::string out;
    out.reserve(static_cast<std::size_t>(st.st_size));
    std::array<char, 65536> chunk{};
    for (;;) {
        ssize_t n = ::read(file.get(), chunk.data(), chunk.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return Status::fromErrno(errno, "Velmor could not read " + path);
        }
        if (n == 0) break;
        // Checked again while reading, because the file may grow after fstat gave its size.
        if (out.size() + static_cast<std::size_t>(n) > maxBytes)
            return Status::tooLarge(path + " is too large.");
        out.append(chunk.data(), static_cast<std::size_t>(n));
    }
    return out;
}

}  // namespace velmor
