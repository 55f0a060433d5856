#include "Velmor/sheet/SheetFileRead.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>

#include "Velmor/core/PathText.h"
#include "shared/files/UniqueFd.h"
#include "shared/text/Utf8.h"

namespace velmor::SheetFileRead {

namespace {

std::string lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

std::string lastComponent(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

bool markdownName(const std::string& name) {
    const std::string l = lower(name);
    return l.size() >= 3 && l.compare(l.size() - 3, 3, ".md") == 0 && l.rfind(".env", 0) != 0;
}

namespace {

// Opens `relative` below `root` for reading, refusing a path or link that leaves the root and
// anything but a regular file; O_NONBLOCK keeps a FIFO from stalling the open.
UniqueFd openBeneath(const std::string& root, const std::string& relative, Refusal& refusal,
                     struct stat& st) {
    // Links are resolved once up front; what is opened below may then not leave the root, so a
    // link swapped in meanwhile fails instead of being followed.
    const std::string base = pathtext::resolvedPath(root);
    const std::string resolved = pathtext::resolvedPath(root + "/" + relative);
    if (!pathtext::inOrUnder(resolved, base) || resolved == base) {
        refusal = Refusal::Outside;
        return UniqueFd();
    }
    const std::string below = resolved.substr(base == "/" ? 1 : base.size() + 1);
    const UniqueFd dir(::open(base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dir) {
        refusal = Refusal::Missing;
        return UniqueFd();
    }
    open_how how{};
    how.flags = O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
    const int raw = static_cast<int>(::syscall(SYS_openat2, dir.get(), below.c_str(), &how, sizeof how));
    if (raw < 0) {
        // EXDEV: the path or a link on it leaves the root. Kernels without openat2 read nothing.
        refusal = errno == ENOENT || errno == ENOTDIR ? Refusal::Missing : Refusal::Outside;
        return UniqueFd();
    }
    UniqueFd file(raw);
    if (::fstat(file.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
        refusal = Refusal::Missing;
        return UniqueFd();
    }
    refusal = Refusal::None;
    return file;
}

Read readOpened(const UniqueFd& file, const struct stat& st, std::size_t limit, bool checkText = true) {
    if (static_cast<std::size_t>(st.st_size) > limit) {
        return {Refusal::TooLarge, {}};
    }
    std::string text;
    text.resize(static_cast<std::size_t>(st.st_size) + 1);
    std::size_t got = 0;
    while (true) {
        if (got == text.size()) {
            if (text.size() > limit) break;
            text.resize(std::min(text.size() * 2 + 4096, limit + 1));
        }
        const ssize_t r = ::read(file.get(), text.data() + got, text.size() - got);
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) return {Refusal::Missing, {}};
        if (r == 0) break;
        got += static_cast<std::size_t>(r);
    }
    if (got > limit) {
        return {Refusal::TooLarge, {}};
    }
    text.resize(got);
    if (checkText && !isValidUtf8(text)) {
        return {Refusal::NotText, {}};
    }
    return {Refusal::None, std::move(text)};
}

}  // namespace

Read document(const std::string& root, const std::string& relative, std::size_t limit) {
    if (!markdownName(lastComponent(relative))) {
        return {Refusal::NotMarkdown, {}};
    }
    Refusal refusal = Refusal::None;
    struct stat st {};
    const UniqueFd file = openBeneath(root, relative, refusal, st);
    if (!file) {
        return {refusal, {}};
    }
    // The name of what was opened: a link inside the root must name a Markdown file too.
    char target[PATH_MAX];
    const std::string proc = "/proc/self/fd/" + std::to_string(file.get());
    const ssize_t n = ::readlink(proc.c_str(), target, sizeof target - 1);
    if (n <= 0 || !markdownName(lastComponent(std::string(target, static_cast<std::size_t>(n))))) {
        return {Refusal::NotMarkdown, {}};
    }
    return readOpened(file, st, limit);
}

Read regularFile(const std::string& root, const std::string& relative, std::size_t limit, bool checkText) {
    Refusal refusal = Refusal::None;
    struct stat st {};
    const UniqueFd file = openBeneath(root, relative, refusal, st);
    if (!file) {
        return {refusal, {}};
    }
    return readOpened(file, st, limit, checkText);
}

}  // namespace velmor::SheetFileRead
