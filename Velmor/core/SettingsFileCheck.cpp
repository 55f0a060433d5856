/*
 * Judges a settings file by looking first at the path, then at the opened descriptor, then at the
 * bytes read from it. An empty answer from problem means usable or absent; any other is the tail
 * of a sentence. A caller hands that tail, with what setAside returned, to sentence, which builds
 * one message from both. problem changes nothing on disk, while setAside renames the file.
 */
#include "Velmor/core/SettingsFileCheck.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>

#include "shared/files/UniqueFd.h"
#include "shared/text/Utf8.h"

namespace velmor {
namespace {

// More than any settings file holds; a bigger one is not read whole to find out.
constexpr std::size_t kMostBytes = 8 * 1024 * 1024;

std::string kindOf(mode_t mode) {
    if (S_ISDIR(mode)) return "is a folder";
    if (S_ISFIFO(mode)) return "is a named pipe";
    if (S_ISSOCK(mode)) return "is a socket";
    if (S_ISCHR(mode) || S_ISBLK(mode)) return "is a device";
    return "is not a regular file";
}

}  // namespace

std::optional<std::string> SettingsFileCheck::problem(const std::string& path) {
    struct stat st {};
    // A link is followed, as the settings library follows it: kept settings are often linked in.
    if (::stat(path.c_str(), &st) != 0)
        return errno == ENOENT ? std::nullopt
                               : std::optional<std::string>(std::string("cannot be looked at (") +
                                                            std::strerror(errno) + ")");
    // Caught before the open, so a pipe, socket or device found here is never opened at all.
    if (!S_ISREG(st.st_mode)) return kindOf(st.st_mode);
    // Not blocking, in case it is swapped for a pipe meanwhile; then it is refused below.
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    if (!fd) return std::string("cannot be read (") + std::strerror(errno) + ")";
    // Asks the descriptor, not the path, so the answer is about the very file the loop will read.
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return kindOf(st.st_mode);
    if (static_cast<std::size_t>(st.st_size) > kMostBytes) return "is too large to be a settings file";
    std::string bytes;
    std::array<char, 65536> chunk{};
    for (;;) {
        const ssize_t n = ::read(fd.get(), chunk.data(), chunk.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::string("cannot be read (") + std::strerror(errno) + ")";
        if (n == 0) break;
        bytes.append(chunk.data(), static_cast<std::size_t>(n));
        // The size above was only a first look: a file that grows while it is read is stopped
        // here, at most one chunk past the limit.
        if (bytes.size() > kMostBytes) return "is too large to be a settings file";
    }
    // NUL is a legal UTF-8 character, so it needs its own test.
    if (bytes.find('\0') != std::string::npos || !isValidUtf8(bytes)) return "does not hold settings";
    return std::nullopt;
}

Result<std::string> SettingsFileCheck::setAside(const std::string& path, std::time_t now) {
    std::tm local{};
    ::localtime_r(&now, &local);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local);
    const std::string base = path + ".damaged-" + stamp;
    // Tries the plain name first, then "-2" up to "-100".
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string aside = attempt == 0 ? base : base + "-" + std::to_string(attempt + 1);
        // Never over an earlier set-aside file.
        struct stat st {};
        if (::lstat(aside.c_str(), &st) == 0) continue;
        // rename moves a link itself, not its target, and the new name stays in the same folder,
        // so no bytes are copied.
        if (::rename(path.c_str(), aside.c_str()) == 0) return aside;
        return Status::fromErrno(errno, "it could not be moved aside");
    }
    return Status::io("it could not be moved aside: every name beside it is taken");
}

std::string SettingsFileCheck::sentence(const std::string& path, const std::string& problem,
                                        const Result<std::string>& aside) {
    std::string text = "Velmor could not read its settings: " + path + " " + problem + ". ";
    if (aside)
        text += "It is kept as " + aside.value() + ". ";
    else
        text += "It is left where it is (" + aside.status().message() +
                "), and what you change now is not kept. ";
    return text + "Velmor starts from its defaults once you click Start from Defaults.";
}

}  // namespace velmor
