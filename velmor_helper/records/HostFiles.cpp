/*
 * Prepares private folders, checks and reads files that are already open, and words the shared
 * failures as Status values. The checks on files take a descriptor, not a path, so they judge the
 * very file the caller goes on to use. A failed readAll gives no reason itself: the caller takes
 * errno at once and passes it to cannotRead.
 */
#include "velmor_helper/records/HostFiles.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "shared/files/PrivateFiles.h"

namespace velmor::HostFiles {
namespace {

std::string lastComponent(std::string folder) {
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    // "/a/chat/" has become "/a/chat" here and gives "chat", so messages leave out the path above.
    auto slash = folder.rfind('/');
    return slash == std::string::npos ? folder : folder.substr(slash + 1);
}

}  // namespace

Status cannotWrite(int error) {
    return Status::fromErrno(error, "cannot write the file");
}

Status cannotRead(int error) {
    return Status::fromErrno(error, "cannot read the file");
}

Status notPlain() {
    return Status::denied("the file is not a plain private file");
}

Status makePrivate(const std::string& folder) {
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
        return Status::io("cannot make " + lastComponent(folder) + ": errno " + std::to_string(errno));
    // lstat, since stat would follow a link and accept its target as the folder.
    struct stat status {};
    if (::lstat(folder.c_str(), &status) == 0 && S_ISDIR(status.st_mode) && status.st_uid == ::geteuid()) {
        (void)::chmod(folder.c_str(), 0700);
        return Status::ok();
    }
    return Status::denied(lastComponent(folder) + " is not the helper's own folder");
}

std::optional<std::string> readAll(int fd, std::size_t limit) {
    struct stat status {};
    if (::fstat(fd, &status) != 0) return std::nullopt;
    // With 100 bytes and a limit of 30, reading starts at offset 70, which may fall inside a line.
    if (static_cast<std::size_t>(status.st_size) > limit &&
        ::lseek(fd, status.st_size - static_cast<off_t>(limit), SEEK_SET) < 0)
        return std::nullopt;
    std::string bytes;
    bytes.reserve(std::min<std::size_t>(static_cast<std::size_t>(status.st_size), limit));
    char piece[65536];
    for (;;) {
        ssize_t n = ::read(fd, piece, sizeof piece);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::nullopt;
        if (n == 0) return bytes;
        bytes.append(piece, static_cast<std::size_t>(n));
    }
}

bool isPlain(int fd) {
    struct stat status {};
    return ::fstat(fd, &status) == 0 && S_ISREG(status.st_mode) && status.st_uid == ::geteuid() &&
           (status.st_mode & 077) == 0;
}

}  // namespace velmor::HostFiles
