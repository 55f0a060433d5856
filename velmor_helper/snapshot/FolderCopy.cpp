/*
 * Walks the source tree depth first through open folder descriptors and builds the same tree under
 * the destination. copy() opens both roots and hands them to copyFolder, which lists a folder,
 * then makes subfolders and links itself and passes regular files to cloneFile. One Walk goes by
 * reference through the whole recursion, so the bytes charged in one subfolder count against the
 * next. The first failure ends the walk and is returned through every level, leaving what was
 * already written in the destination for the caller to deal with.
 */
#include "velmor_helper/snapshot/FolderCopy.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "shared/files/UniqueFd.h"
#include "velmor_helper/snapshot/SandboxStubs.h"

namespace velmor::FolderCopy {
namespace {

// Holds the caller's budget by reference, so that budget has to live as long as the walk does.
struct Walk {
    const Budget& budget;
    Outcome outcome;
};

// The walk saw a regular file, which may have been swapped since. O_NONBLOCK keeps a pipe put in
// its place from holding the open (and every copy behind it) until a writer comes; what is copied
// is what the descriptor is, and only a regular file is.
Status cloneFile(int sourceDir, int destDir, const std::string& name, const std::string& relative,
                 Walk& walk) {
    UniqueFd from(::openat(sourceDir, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!from) return Status::fromErrno(errno, "cannot read " + relative);
    struct stat status {};
    if (::fstat(from.get(), &status) != 0) return Status::fromErrno(errno, "cannot read " + relative);
    if (!S_ISREG(status.st_mode)) return Status::ok();  // left out, as the walk leaves out pipes
    // O_EXCL makes a file that already exists in the destination a failure, although existing
    // folders are accepted. A destination left from an earlier attempt therefore has to be emptied
    // before it is used again.
    UniqueFd to(::openat(destDir, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                         status.st_mode & 07777));
    if (!to) return Status::fromErrno(errno, "cannot write the copy of " + relative);
    if (status.st_size == 0) return Status::ok();
    if (::ioctl(to.get(), FICLONE, from.get()) == 0) return Status::ok();
    int cloneError = errno;
    if (cloneError == EXDEV) walk.outcome.crossedVolumes = true;
    // These errors mean that this pair of files cannot share blocks, so the bytes are copied
    // instead. Others, such as a full disk or a read error, would hit a plain copy too and end the
    // walk here.
    if (cloneError != EOPNOTSUPP && cloneError != EINVAL && cloneError != EXDEV && cloneError != ENOTTY &&
        cloneError != EPERM)
        return Status::fromErrno(cloneError, "clone failed for " + relative);
    std::uint64_t size = static_cast<std::uint64_t>(status.st_size);
    // The whole size is charged before a byte is written, and only for files that could not be
    // cloned. With a budget of 100 and 60 already copied, a file of 40 still fits, while one of 41
    // is refused.
    if (walk.outcome.copiedBytes + size > walk.budget.bytes)
        return Status::tooLarge("the folder is larger than Velmor copies before a write");
    walk.outcome.copiedBytes += size;
    // copy_file_range, then plain reads and writes where it is not offered.
    off_t left = status.st_size;
    while (left > 0) {
        ssize_t n =
            ::copy_file_range(from.get(), nullptr, to.get(), nullptr, static_cast<std::size_t>(left), 0);
        if (n > 0) {
            left -= n;
            continue;
        }
        // Zero means the end of the source, reached early when the file shrank after fstat; the
        // copy then keeps the shorter content.
        if (n == 0) break;
        if (errno == EINTR) continue;
        if (errno != EXDEV && errno != EINVAL && errno != EOPNOTSUPP && errno != ENOSYS)
            return Status::fromErrno(errno, "copy failed for " + relative);
        // The null offsets above made copy_file_range advance both descriptors' own positions, so
        // this loop carries on after whatever was already copied and doesn't start the file again.
        char buffer[65536];
        for (;;) {
            ssize_t got = ::read(from.get(), buffer, sizeof buffer);
            if (got < 0 && errno == EINTR) continue;
            if (got < 0) return Status::fromErrno(errno, "cannot read " + relative);
            if (got == 0) break;
            for (ssize_t done = 0; done < got;) {
                ssize_t put = ::write(to.get(), buffer + done, static_cast<std::size_t>(got - done));
                if (put < 0 && errno == EINTR) continue;
                if (put < 0) return Status::fromErrno(errno, "cannot write the copy of " + relative);
                done += put;
            }
        }
        break;
    }
    return Status::ok();
}

Status copyFolder(int sourceDir, int destDir, const std::string& relative, Walk& walk) {
    // fdopendir takes over its descriptor and closedir closes it. The duplicate keeps sourceDir
    // open for the calls relative to it further down.
    int dupFd = ::dup(sourceDir);
    if (dupFd < 0) return Status::fromErrno(errno, "cannot list " + relative);
    DIR* dir = ::fdopendir(dupFd);
    if (!dir) {
        ::close(dupFd);
        return Status::fromErrno(errno, "cannot list " + relative);
    }
    // Names are gathered first so the directory stream is closed before the recursion, and a deep
    // tree doesn't hold one open per level.
    std::vector<std::string> names;
    while (dirent* entry = ::readdir(dir)) {
        std::string name = entry->d_name;
        if (name != "." && name != "..") names.push_back(std::move(name));
    }
    ::closedir(dir);
    for (const auto& name : names) {
        // Clones cost nothing in bytes, so a tree with very many entries is stopped by this test,
        // made before each one.
        if (std::chrono::steady_clock::now() > walk.budget.deadline)
            return Status::timedOut("the folder takes too long to copy");
        // Skipped at every depth and whatever its type, since a linked worktree or submodule has a
        // file by this name.
        if (name == ".git") continue;
        const std::string path = relative.empty() ? name : relative + "/" + name;
        struct stat status {};
        if (::fstatat(sourceDir, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0)
            return Status::fromErrno(errno, "cannot read " + path);
        if (S_ISDIR(status.st_mode)) {
            UniqueFd inner(
                ::openat(sourceDir, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            if (!inner) return Status::fromErrno(errno, "cannot open " + path);
            // Starts as 0700 so that entries can be created inside even when the source folder is
            // read-only. The source's own mode is set only once the contents are in place.
            if (::mkdirat(destDir, name.c_str(), 0700) != 0 && errno != EEXIST)
                return Status::fromErrno(errno, "cannot make the copy of " + path);
            UniqueFd innerDest(
                ::openat(destDir, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            if (!innerDest) return Status::fromErrno(errno, "cannot open the copy of " + path);
            if (Status done = copyFolder(inner.get(), innerDest.get(), path, walk); !done) return done;
            (void)::fchmod(innerDest.get(), status.st_mode & 07777);
        } else if (S_ISLNK(status.st_mode)) {
            // readlinkat adds no terminator and returns the length. A target "a/b" has size 3,
            // gets a buffer of 4, and is cut back to 3. The text is copied as it stands, so a
            // dangling link stays dangling.
            std::string target(static_cast<std::size_t>(status.st_size) + 1, '\0');
            ssize_t n = ::readlinkat(sourceDir, name.c_str(), target.data(), target.size());
            if (n < 0) return Status::fromErrno(errno, "cannot read the link " + path);
            target.resize(static_cast<std::size_t>(n));
            if (::symlinkat(target.c_str(), destDir, name.c_str()) != 0)
                return Status::fromErrno(errno, "cannot copy the link " + path);
        } else if (S_ISREG(status.st_mode)) {
            // The path is relative to the top of the copy, so an empty ".bashrc" there is skipped
            // but an empty "sub/.bashrc" is copied.
            if (SandboxStubs::isStub(path, status)) continue;
            if (Status done = cloneFile(sourceDir, destDir, name, path, walk); !done) return done;
        }
    }
    return Status::ok();
}

}  // namespace

Result<Outcome> copy(const std::string& source, const std::string& destination, const Budget& budget) {
    std::error_code ignored;
    if (::mkdir(destination.c_str(), 0700) != 0 && errno != EEXIST)
        return Status::fromErrno(errno, "cannot make the copy's folder");
    UniqueFd from(::open(source.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!from) return Status::fromErrno(errno, "cannot open the folder");
    UniqueFd to(::open(destination.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!to) return Status::fromErrno(errno, "cannot open the copy's folder");
    Walk walk{budget, {}};
    if (Status done = copyFolder(from.get(), to.get(), "", walk); !done) return done;
    return walk.outcome;
}

}  // namespace velmor::FolderCopy
