#include "Velmor/board/SessionLog.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <nlohmann/json.hpp>
#include <vector>

#include "Velmor/board/BoardPayload.h"
#include "Velmor/board/Graphemes.h"
#include "platform/places/Places.h"
#include "shared/files/PrivateFiles.h"
#include "shared/files/UniqueFd.h"
#include "shared/text/SecretMask.h"

namespace velmor {

std::string SessionLog::defaultPath() {
    return Places::forCurrentUser().appData() + "/" + kFileName;
}

namespace {

constexpr std::size_t kTitleGraphemes = 70;  // as the board's display name cuts a prompt line

// The display name with secrets masked. A prompt line is masked before it is cut, so the cut never
// leaves part of a secret too short to be recognised.
std::string maskedTitle(const BoardSession& s) {
    if ((!s.title || s.title->empty()) && s.activity.prompt) {
        if (auto line = BoardPayload::promptLine(*s.activity.prompt))
            return Graphemes::cut(SecretMask::mask(*line).text, kTitleGraphemes);
    }
    return SecretMask::mask(s.displayName()).text;
}

}  // namespace

std::string SessionLog::line(const BoardSession& s, BoardTime now) {
    std::vector<std::string> files(s.changedFiles.begin(), s.changedFiles.end());  // a set: already sorted
    nlohmann::json o = {
        {"session", s.id},
        {"folder", s.cwd},
        {"title", maskedTitle(s)},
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

Status SessionLog::append(const BoardSession& s, BoardTime now, std::string* written) const {
    if (s.cwd.empty()) return Status::ok();
    // One look at the file decides both: a file that is there has its folder, and only a long one
    // needs trimming. Appends come in bursts, so they cost a few calls into the system, not a dozen.
    struct stat st {};
    if (::lstat(m_path.c_str(), &st) != 0) {
        std::size_t slash = m_path.rfind('/');
        if (slash != std::string::npos) {
            if (Status made = makeFolders(m_path.substr(0, slash)); !made) return made;
        }
    } else if (S_ISREG(st.st_mode) && std::size_t(st.st_size) > kTrimAbove) {
        trim();  // a failed trim only leaves the file long
    }
    std::string text = line(s, now);
    text.pop_back();  // appendLineLocked adds the newline
    Status appended = appendLineLocked(m_path, text);
    if (appended && written) *written = std::move(text);
    return appended;
}

Status SessionLog::trim(std::size_t above, std::size_t keep) const {
    UniqueFd fd(::open(m_path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
    if (!fd) return errno == ENOENT ? Status::ok() : Status::fromErrno(errno, "open");
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || std::size_t(st.st_size) <= above)
        return Status::ok();
    keep = std::min(keep, std::size_t(st.st_size));
    std::string tail(keep, '\0');
    ssize_t n = ::pread(fd.get(), tail.data(), tail.size(), st.st_size - off_t(keep));
    fd.reset();
    if (n != ssize_t(keep)) return Status::io("The session log could not be read for trimming.");
    std::size_t nl = tail.find('\n');
    tail.erase(0, nl == std::string::npos ? tail.size() : nl + 1);
    if (Status st = writeFileAtomic(m_path, tail); !st)
        return Status::io("The session log could not be trimmed: " + st.message());
    return Status::ok();
}

}  // namespace velmor
