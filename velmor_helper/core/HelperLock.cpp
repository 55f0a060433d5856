/*
 * Keeps a second helper out of a folder by an flock on a file, and asks the earlier holder to stop
 * when it is the same program. take polls for the lock; while it waits, holder reads the pid from
 * the file, parsePid checks the text, and path tells which program that pid runs now. The pid is
 * written only once the lock is won, so the file's text is a hint and the flock alone decides who
 * owns the folder.
 */
#include "velmor_helper/core/HelperLock.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <thread>

#include "shared/files/ProgramPlaces.h"

namespace velmor {

std::optional<std::string> HelperLock::path(pid_t pid) {
    std::string link = "/proc/" + std::to_string(pid) + "/exe";
    char buffer[4096] = {};
    // readlink adds no end mark, so the text is built from the returned length.
    ssize_t n = ::readlink(link.c_str(), buffer, sizeof buffer - 1);
    if (n <= 0) return std::nullopt;
    std::string text = withoutDeletedMark(std::string(buffer, static_cast<std::size_t>(n)));
    // When realpath fails, as it does for a program file since removed, the cleaned link text is
    // used as it is.
    if (char* resolved = ::realpath(text.c_str(), nullptr)) {
        text = resolved;
        std::free(resolved);
    }
    return text;
}

std::optional<pid_t> HelperLock::parsePid(std::string_view text) {
    auto space = [](char c) {
        return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
    };
    while (!text.empty() && space(text.front())) text.remove_prefix(1);
    while (!text.empty() && space(text.back())) text.remove_suffix(1);
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    if (text.empty()) return std::nullopt;
    long long value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + (c - '0');
        // Checked at each digit, so a long run of digits cannot overflow the sum. One more than
        // INT_MAX is let through here because -2147483648 is still a valid value; without the
        // minus sign the range check after the loop refuses it.
        if (value > static_cast<long long>(INT_MAX) + 1) return std::nullopt;
    }
    if (negative) value = -value;
    if (value > INT_MAX || value < INT_MIN) return std::nullopt;
    return static_cast<pid_t>(value);
}

std::optional<pid_t> HelperLock::holder(int fd) {
    char buffer[32];
    ssize_t n = ::pread(fd, buffer, sizeof buffer, 0);
    if (n <= 0) return std::nullopt;
    return parsePid(std::string_view(buffer, static_cast<std::size_t>(n)));
}

std::optional<int> HelperLock::take(const std::string& path, const std::string& executable, HelperLog& log,
                                    double wait) {
    // There is no O_TRUNC, since the earlier holder's pid must stay readable until the lock is
    // won. O_CLOEXEC keeps programs started later from inheriting the descriptor and holding the
    // lock after this process ends.
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        log.say("lock: cannot open " + path + " (errno " + std::to_string(errno) + ")");
        return std::nullopt;
    }
    auto start = std::chrono::steady_clock::now();
    auto elapsed = [&] {
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    };
    bool signalled = false;
    while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        if (elapsed() > wait) {
            log.say("lock: another helper still holds " + path);
            ::close(fd);
            return std::nullopt;
        }
        if (!signalled && elapsed() > kSignalAfter) {
            auto pid = holder(fd);
            // kill treats zero and negative pids as process groups, so only a positive pid other
            // than our own goes on. The program comparison covers a pid that the system has since
            // given to another process.
            if (pid && *pid > 0 && *pid != ::getpid()) {
                auto program = HelperLock::path(*pid);
                if (program && *program == executable) {
                    log.say("lock: asking the earlier helper (pid " + std::to_string(*pid) + ") to stop");
                    ::kill(*pid, SIGTERM);
                    // Set only after a signal was sent, so an unreadable pid or a different
                    // program is looked at again on the next poll.
                    signalled = true;
                }
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(kPollMs));
    }
    // The file is emptied first because a shorter pid would leave old digits behind: 99 written
    // over 12345 would read as 99, a line end and 45, which parsePid refuses.
    std::string content = std::to_string(::getpid()) + "\n";
    if (::ftruncate(fd, 0) != 0 || ::pwrite(fd, content.data(), content.size(), 0) < 0) {
        // The lock is held; the pid only helps a later helper, so a failed write is not fatal.
    }
    return fd;
}

}  // namespace velmor
