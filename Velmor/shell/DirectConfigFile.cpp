/*
 * Reads and rewrites JSON config files straight on disk, with no state of waiting in between.
 * read() is the one way in: it refuses links, hard-linked files, non-files and oversized files,
 * and turns the rest into a JSON object. visible() is read() without the reason for a failure, and
 * update() runs read, edit, serialise and atomic write in that order, stopping at the first step
 * that fails.
 */
#include "Velmor/shell/DirectConfigFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <nlohmann/json.hpp>

#include <QPointer>
#include <QTimer>

#include "Velmor/shell/PathText.h"
#include "Velmor/shell/VelmorPlaces.h"
#include "shared/files/PrivateFiles.h"

namespace velmor {
namespace {

// True for empty text as well. The four characters are the ones JSON itself counts as white space.
bool onlyWhiteSpace(const std::string& text) {
    for (char c : text) {
        if (c != ' ' && c != '\t' && c != '\n' && c != '\r') return false;
    }
    return true;
}

}  // namespace

DirectConfigFile::DirectConfigFile(QObject* parent) : QObject(parent) {}

// Gives the reason to refuse the path, or nothing when it may be opened. It uses lstat, which
// looks at a link itself and not at what it points to.
std::optional<std::string> DirectConfigFile::unsafe(const std::string& path) {
    const std::string name = pathtext::lastComponent(path);
    struct stat st{};
    const std::string folder = parentDir(path);
    if (::lstat(folder.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
        return "The folder holding " + name + " is a link to somewhere else";
    }
    // A path that can't be looked at is no reason to refuse: read() goes on to open it and reports
    // the real error, such as a missing file.
    if (::lstat(path.c_str(), &st) != 0) return std::nullopt;
    if (S_ISLNK(st.st_mode)) return name + " is a link to another file";
    if (S_ISREG(st.st_mode)) {
        // A file with one name has a link count of 1; after "ln a b" both names show 2 and both
        // are refused.
        if (st.st_nlink < 2) return std::nullopt;
        return name + " has a second name elsewhere on this computer (a hard link)";
    }
    return name + " is not a plain file";
}

Result<nlohmann::json> DirectConfigFile::read(const std::string& path) {
    const std::string name = pathtext::lastComponent(path);
    if (auto why = unsafe(path)) return Status::denied(*why);
    // O_NOFOLLOW makes open fail with ELOOP if the last part of the path has become a link since
    // unsafe() looked. O_NONBLOCK keeps the open from hanging on a pipe that has no writer.
    int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        // errno is saved at once, because building the messages below may change it.
        int err = errno;
        // NotFound has to stay apart from the other failures: update() takes it as leave to start
        // a new file.
        if (err == ENOENT) return Status::notFound(name + " is missing");
        if (err == ELOOP) return Status::denied(name + " is a link to another file");
        return Status::io(name + " could not be read (" + std::strerror(err) + ")");
    }
    struct stat st{};
    // Looked at again on the open descriptor, so a swap after the first look is still refused.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return Status::denied(name + " is not a plain file");
    }
    if (st.st_nlink >= 2) {
        ::close(fd);
        return Status::denied(name + " has a second name elsewhere on this computer (a hard link)");
    }
    if (static_cast<std::size_t>(st.st_size) > kMaxBytes) {
        ::close(fd);
        return Status::tooLarge(name + " is over the size limit");
    }
    std::string text;
    char buf[65536];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            int err = errno;
            ::close(fd);
            return Status::io(name + " could not be read (" + std::strerror(err) + ")");
        }
        if (n == 0) break;
        text.append(buf, static_cast<std::size_t>(n));
        // The size is counted again while reading, since the file can grow after fstat.
        if (text.size() > kMaxBytes) {
            ::close(fd);
            return Status::tooLarge(name + " is over the size limit");
        }
    }
    ::close(fd);
    // A blank file counts as an empty object, so update() can fill it in.
    if (onlyWhiteSpace(text)) return nlohmann::json::object();
    // With exceptions turned off, a parse error comes back as a discarded value. Valid JSON that
    // is not an object, such as [1, 2], is refused too.
    nlohmann::json value = nlohmann::json::parse(text, nullptr, false);
    if (value.is_discarded() || !value.is_object()) return Status::corrupt(name + " is not valid JSON");
    return value;
}

std::optional<nlohmann::json> DirectConfigFile::visible(const std::string& path) {
    auto got = read(path);
    if (!got) return std::nullopt;
    return std::move(got).value();
}

bool DirectConfigFile::isPending(const std::string&) { return false; }

// Returns a sentence for the user when nothing was written, and nothing on success. `done` runs
// only after a successful write.
std::optional<std::string> DirectConfigFile::update(const std::string& path, bool, const Edit& edit,
                                                    Completion done) {
    const std::string name = pathtext::lastComponent(path);
    nlohmann::json object = nlohmann::json::object();
    auto got = read(path);
    // A missing file leaves `object` empty, and the edit starts from that. Any other failure stops
    // here, so content that could not be read is not overwritten.
    if (got) {
        object = std::move(got).value();
    } else if (got.status().code() != Status::Code::NotFound) {
        return got.status().message() + ", so nothing was changed. Fix it by hand, then try again.";
    }
    edit(object);
    auto text = VelmorPlaces::configData(object, path);
    if (!text) return name + " could not be made into JSON.";
    struct stat st{};
    // An existing file keeps its permission bits, so 0600 stays 0600; a new one gets 0644.
    unsigned mode = ::stat(path.c_str(), &st) == 0 ? (st.st_mode & 0777) : 0644;
    Status written = writeFileAtomic(path, *text, mode);
    if (!written) return name + " could not be written: " + written.message();
    if (done) {
        // Completions never arrive before update() has returned.
        QTimer::singleShot(0, this, [done = std::move(done)] { done(Outcome::Written, {}); });
    }
    return std::nullopt;
}

std::optional<ConfigFileAccess::OwnWrite> DirectConfigFile::ownWrite(const std::string& path) {
    auto it = m_ownWrites.find(path);
    if (it == m_ownWrites.end()) return std::nullopt;
    return it->second;
}

}  // namespace velmor
