#include "velmor_helper/base/HelperLog.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

#include "shared/files/PrivateFiles.h"

namespace velmor {
namespace {

void makeFolders(const std::string& folder) {
    for (std::size_t at = 1; at <= folder.size(); ++at) {
        if (at == folder.size() || folder[at] == '/') {
            std::string part = folder.substr(0, at);
            if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return;
        }
    }
}

std::string stamp() {
    std::time_t now = std::time(nullptr);
    std::tm local{};
    ::localtime_r(&now, &local);
    char text[32];
    std::size_t n = std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
    return std::string(text, n);
}

}  // namespace

HelperLog::HelperLog(std::string folder) : m_path(folder + "/helper.log") {
    makeFolders(folder);
}

std::string HelperLog::clean(std::string_view message) {
    std::string out(message);
    // Every byte below 0x80 is a scalar of its own in UTF-8, so mapping bytes maps scalars.
    for (char& c : out) {
        auto byte = static_cast<unsigned char>(c);
        if (byte < 0x21 || byte == 0x7F) c = ' ';
    }
    return out;
}

void HelperLog::say(std::string_view message) {
    std::string text = clean(message);
    std::lock_guard guard(m_lock);
    std::string line = stamp() + " [" + std::to_string(::getpid()) + "] " + text;
    int fd = ::open(m_path.c_str(), O_RDWR | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return;
    struct stat info {};
    if (::fstat(fd, &info) == 0 && static_cast<std::size_t>(info.st_size) > kMaxBytes) {
        if (::ftruncate(fd, 0) != 0) {
            // Writing on is better than losing the line.
        }
    }
    // A line that does not fit is lost whole; the log has nowhere to say so.
    (void)appendWholeLine(fd, line, m_path);
    ::close(fd);
}

}  // namespace velmor
