#include "Velmor/board/SessionLog.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <nlohmann/json.hpp>
#include <vector>

#include "platform/places/Places.h"

namespace velmor {

std::string SessionLog::defaultPath() { return Places::forCurrentUser().appData() + "/" + kFileName; }

std::string SessionLog::line(const BoardSession& s, BoardTime now) {
    std::vector<std::string> files(s.changedFiles.begin(), s.changedFiles.end());  // a set: already sorted
    nlohmann::json o = {
        {"session", s.id},
        {"folder", s.cwd},
        {"title", s.displayName()},
        {"state", sessionStatusWord(s.status)},
        {"start", unixSeconds(s.started)},
        {"end", unixSeconds(s.endedAt.value_or(now))},
        {"changed_files", files},
    };
    return o.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}

namespace {

Status makeFolders(const std::string& dir) {
    if (dir.empty()) return Status::ok();
    std::string sofar;
    std::size_t pos = 0;
    while (pos != std::string::npos) {
        pos = dir.find('/', pos + 1);
        sofar = dir.substr(0, pos);
        if (sofar.empty()) continue;
        if (::mkdir(sofar.c_str(), 0700) != 0 && errno != EEXIST) return Status::fromErrno(errno, "mkdir");
    }
    return Status::ok();
}

}  // namespace

Status SessionLog::append(const BoardSession& s, BoardTime now) const {
    if (s.cwd.empty()) return Status::ok();
    std::size_t slash = m_path.rfind('/');
    if (slash != std::string::npos) {
        if (Status st = makeFolders(m_path.substr(0, slash)); !st) return st;
    }
    std::string text = line(s, now);
    int fd = ::open(m_path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return Status::fromErrno(errno, "open");
    std::size_t off = 0;
    while (off < text.size()) {
        ssize_t n = ::write(fd, text.data() + off, text.size() - off);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            int err = errno;
            ::close(fd);
            return Status::fromErrno(err, "write");
        }
        off += std::size_t(n);
    }
    ::close(fd);
    return Status::ok();
}

}  // namespace velmor
