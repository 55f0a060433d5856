/*
 * Replaces a data folder's day file so that a reader finds either the old text or the new one,
 * whole. The work goes down through descriptors: the data folder, its subfolder, then a temporary
 * file that is written, synced and renamed over the target. A failure once the temporary file
 * exists removes it and leaves the old day file in place.
 */
#include "Velmor/reminders/DayFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <filesystem>
#include <system_error>

#include "shared/files/UniqueFd.h"
#include "shared/files/WriteAll.h"

namespace velmor {
namespace {

constexpr const char* kDayFolder = ".summary";
constexpr const char* kDayName = "day.json";

// The process id keeps two processes apart and the atomic counter two threads: process 812 makes
// .day.json.tmp-812-1, then .day.json.tmp-812-2.
std::string dayTempName() {
    static std::atomic<unsigned> counter{0};
    return std::string(".") + kDayName + ".tmp-" + std::to_string(::getpid()) + "-" +
           std::to_string(++counter);
}

}  // namespace

Status writeDayFile(const std::string& dataFolder, std::string_view text) {
    const std::string folderPath = dataFolder + "/" + kDayFolder;
    const std::string target = folderPath + "/" + kDayName;
    UniqueFd data(::open(dataFolder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!data && errno == ENOENT) {
        // The person's own folder, made as asked (with its missing parents).
        std::error_code made;
        std::filesystem::create_directories(dataFolder, made);
        data = UniqueFd(::open(dataFolder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    }
    if (!data) return Status::fromErrno(errno, "Velmor could not open " + dataFolder);
    // EEXIST is no failure here: the open below decides whether what already stands there is a
    // real folder.
    if (::mkdirat(data.get(), kDayFolder, 0700) != 0 && errno != EEXIST)
        return Status::fromErrno(errno, "Velmor could not create " + folderPath);
    // Everything below goes through this descriptor: a link put in place of the folder meanwhile
    // leads nowhere.
    UniqueFd folder(::openat(data.get(), kDayFolder, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!folder) {
        if (errno == ELOOP || errno == ENOTDIR)
            return Status::denied(folderPath + " is a link or a file, not a folder of its own.");
        return Status::fromErrno(errno, "Velmor could not open " + folderPath);
    }
    struct stat st {};
    if (::fstat(folder.get(), &st) != 0)
        return Status::fromErrno(errno, "Velmor could not inspect " + folderPath);
    if (st.st_uid != ::geteuid()) return Status::denied(folderPath + " belongs to another user.");

    std::string temp;
    UniqueFd file;
    // O_EXCL refuses a name that is taken, say by a file left from an earlier process with the
    // same id; the next counter value is then tried. Any other error ends the write.
    for (int attempt = 0; attempt < 16 && !file; ++attempt) {
        temp = dayTempName();
        file = UniqueFd(
            ::openat(folder.get(), temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (!file && errno != EEXIST) return Status::fromErrno(errno, "Velmor could not write " + target);
    }
    if (!file) return Status::io("Velmor could not find a free temporary name beside " + target + ".");
    Status written = writeAll(file.get(), text);
    // Synced before the rename, or a crash could leave the final name on a file whose text never
    // reached the disk.
    if (written && ::fsync(file.get()) != 0)
        written = Status::fromErrno(errno, "Velmor could not write " + target);
    if (written && ::renameat(folder.get(), temp.c_str(), folder.get(), kDayName) != 0)
        written = Status::fromErrno(errno, "Velmor could not put " + target + " in place");
    if (!written) {
        ::unlinkat(folder.get(), temp.c_str(), 0);
        // Messages made here already begin with "Velmor" and name the target; one from writeAll
        // that does not is wrapped to say which file failed.
        return written.message().rfind("Velmor", 0) == 0
                   ? written
                   : Status::io("Velmor could not write " + target + ": " + written.message());
    }
    ::fsync(folder.get());
    return Status::ok();
}

}  // namespace velmor
