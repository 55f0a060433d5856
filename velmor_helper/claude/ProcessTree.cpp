/*
 * Finds processes through /proc by parent links or an environment entry, or takes ids from a sweep
 * program's output, and signals them. The /proc lookups rest on readProc and asPid, and facts()
 * supplies the start ticks that signalIfSame compares before it sends. Seen must be refreshed
 * while the root still leads to its descendants, because its signal reaches only what a refresh
 * recorded.
 */
#include "velmor_helper/claude/ProcessTree.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <charconv>
#include <cstring>
#include <fstream>
#include <sstream>

#include "shared/process/ChildProcess.h"

namespace velmor::ProcessTree {

namespace {

// Whole file at once; /proc files report size 0, so read until the end.
std::optional<std::string> readProc(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    std::string out;
    char buffer[4096];
    while (true) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        // A process may vanish between open and read; what was read so far is dropped, so callers
        // never parse a cut-off record.
        if (n < 0) {
            ::close(fd);
            return std::nullopt;
        }
        if (n == 0) break;
        out.append(buffer, std::size_t(n));
    }
    ::close(fd);
    return out;
}

std::int64_t bootSeconds() {
    // Worked out once and then reused. Zero stands for a boot time that could not be read, and is
    // kept as well.
    static const std::int64_t kBoot = [] {
        auto stat = readProc("/proc/stat");
        if (!stat) return std::int64_t(0);
        auto at = stat->find("\nbtime ");
        if (at == std::string::npos) return std::int64_t(0);
        // The newline in the search ties the match to the start of a line; 7 is the length of that
        // search text.
        return std::int64_t(std::strtoll(stat->c_str() + at + 7, nullptr, 10));
    }();
    return kBoot;
}

std::optional<pid_t> asPid(std::string_view text) {
    pid_t value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The whole text must be a positive number: "12a" stops before its end, "self" has no digits,
    // and "0" and "-5" are refused. This is also what filters the entries of /proc down to
    // processes.
    if (ec != std::errc() || end != text.data() + text.size() || value <= 0) return std::nullopt;
    return value;
}

std::vector<pid_t> allPids() {
    std::vector<pid_t> out;
    DIR* dir = ::opendir("/proc");
    if (!dir) return out;
    while (dirent* entry = ::readdir(dir))
        if (auto pid = asPid(entry->d_name)) out.push_back(*pid);
    ::closedir(dir);
    return out;
}

// The descriptor stays bound to the process it was opened for, even when the number is later given
// to another. Negative on failure.
int pidfdOpen(pid_t pid) {
    return int(::syscall(SYS_pidfd_open, pid, 0));
}

bool pidfdSignal(int fd, int signo) {
    return ::syscall(SYS_pidfd_send_signal, fd, signo, nullptr, 0) == 0;
}

}  // namespace

std::int64_t Facts::startSeconds() const {
    static const long kTicks = ::sysconf(_SC_CLK_TCK);
    // The division drops the fraction: at 100 ticks a second, 12399 ticks count as 123 seconds.
    // The second of slack in tagged() covers that loss.
    return bootSeconds() + std::int64_t(startTicks / std::uint64_t(kTicks > 0 ? kTicks : 100));
}

std::optional<Facts> facts(pid_t pid) {
    auto stat = readProc("/proc/" + std::to_string(pid) + "/stat");
    if (!stat) return std::nullopt;
    // The command name may hold spaces and parentheses: fields start after the last ')'.
    auto close = stat->rfind(')');
    if (close == std::string::npos) return std::nullopt;
    // Skips the parenthesis and the space after it, so the first word read is field 3.
    std::istringstream fields(stat->substr(close + 2));
    std::string field;
    Facts f;
    // Field 3 is the state; the parent is field 4, the start time field 22.
    for (int index = 3; index <= 22 && fields >> field; ++index) {
        if (index == 4) f.parent = pid_t(std::strtol(field.c_str(), nullptr, 10));
        if (index == 22) f.startTicks = std::strtoull(field.c_str(), nullptr, 10);
    }
    // Zero doubles as "field 22 was not reached", and without a start time a process cannot be
    // told from a later one with its id.
    if (f.startTicks == 0) return std::nullopt;
    auto status = readProc("/proc/" + std::to_string(pid) + "/status");
    if (!status) return std::nullopt;
    auto uid = status->find("\nUid:");
    if (uid == std::string::npos) return std::nullopt;
    // The line lists several user ids; the number parsed is the first, the real one, which matches
    // the getuid() that tagged() compares with.
    f.owner = uid_t(std::strtoul(status->c_str() + uid + 5, nullptr, 10));
    return f;
}

std::vector<pid_t> children(pid_t pid) {
    std::vector<pid_t> out;
    std::string taskDir = "/proc/" + std::to_string(pid) + "/task";
    DIR* dir = ::opendir(taskDir.c_str());
    if (!dir) return out;
    // Tells a process without children, whose files are there but empty, from a kernel that has no
    // such files. Only the second needs the slow scan.
    bool anyFile = false;
    while (dirent* entry = ::readdir(dir)) {
        if (!asPid(entry->d_name)) continue;
        // The kernel lists children under the thread that created them, so every thread's file has
        // to be read.
        auto text = readProc(taskDir + "/" + entry->d_name + "/children");
        if (!text) continue;
        anyFile = true;
        std::istringstream ids(*text);
        for (std::string id; ids >> id;)
            if (auto child = asPid(id)) out.push_back(*child);
    }
    ::closedir(dir);
    if (!anyFile) {
        // Kernels without the children file: scan every process's parent.
        for (pid_t candidate : allPids())
            if (auto f = facts(candidate); f && f->parent == pid) out.push_back(candidate);
    }
    return out;
}

std::vector<std::string> environment(pid_t pid) {
    std::vector<std::string> out;
    auto text = readProc("/proc/" + std::to_string(pid) + "/environ");
    if (!text) return out;
    std::size_t start = 0;
    while (start < text->size()) {
        auto end = text->find('\0', start);
        // The last entry may lack its closing zero byte and is still taken; empty entries are
        // passed over.
        if (end == std::string::npos) end = text->size();
        if (end > start) out.push_back(text->substr(start, end - start));
        start = end + 1;
    }
    return out;
}

std::vector<Tagged> tagged(const std::string& tagEntry, std::int64_t since) {
    std::vector<Tagged> out;
    pid_t self = ::getpid();
    uid_t uid = ::getuid();
    for (pid_t pid : allPids()) {
        // Leaving out this process keeps killTagged() from killing its own caller when that
        // carries the tag too.
        if (pid <= 1 || pid == self) continue;
        auto f = facts(pid);
        if (!f || f->owner != uid || f->startSeconds() < since - 1) continue;
        for (const auto& entry : environment(pid))
            if (entry == tagEntry) {
                out.push_back({pid, f->startTicks});
                break;
            }
    }
    return out;
}

std::vector<pid_t> swept(const ClaudeCodeLaunch::Sweep& sweep, std::chrono::milliseconds limit) {
    if (!sweep.intact()) return {};
    auto out = ChildProcess::Pipe::make();
    if (!out) return {};
    // Nothing of the helper's environment, and no descriptor but its standard output.
    auto started = ChildProcess::start({.program = sweep.program,
                                        .arguments = {sweep.program, sweep.allowed, sweep.canary, "read"},
                                        .descriptors = {{STDOUT_FILENO, out->write.get()}},
                                        .group = ChildProcess::Group::inherited});
    // The parent's copy of the write end must go, or the read below would never see the end of the
    // output.
    out->write.reset();
    if (!started) return {};
    ChildProcess& child = started.value();
    // A hung sweep must not hold up every stop: past the limit it is killed and gives no ids.
    std::string text;
    bool late = false;
    auto deadline = std::chrono::steady_clock::now() + limit;
    char buffer[4096];
    while (true) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline -
                                                                          std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            late = true;
            break;
        }
        pollfd p{out->read.get(), POLLIN, 0};
        int ready = ::poll(&p, 1, int(left.count()));
        if (ready < 0 && errno == EINTR) continue;
        // Nothing came in time: the top of the loop sees the deadline passed and marks the sweep
        // late.
        if (ready == 0) continue;
        ssize_t n = ::read(out->read.get(), buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        text.append(buffer, std::size_t(n));
    }
    out->read.reset();
    // Output ended; the program still gets only what is left of its time to exit.
    std::optional<int> ended = late ? std::nullopt : child.waitUntil(deadline);
    if (!ended) {
        child.signal(SIGKILL);
        // Reaps the killed child, which would otherwise stay behind as a zombie.
        child.wait();
        return {};
    }
    const int status = *ended;
    // Ids printed before a failure are dropped too, as the list may be incomplete.
    if (status != 0) return {};
    std::vector<pid_t> ids;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);)
        if (auto id = asPid(line)) ids.push_back(*id);
    return ids;
}

bool signalIfSame(pid_t pid, std::uint64_t startTicks, int signo) {
    // The descriptor is opened before the start time is read. If id 500 was noted at 7000 ticks
    // and now belongs to a process started at 9000, the ticks differ and nothing is sent. If the
    // process ends after the check, the descriptor still means the old one and the send fails. In
    // the other order, the id could change hands between check and open.
    int fd = pidfdOpen(pid);
    if (fd < 0) return false;
    auto now = facts(pid);
    bool sent = now && now->startTicks == startTicks && pidfdSignal(fd, signo);
    ::close(fd);
    return sent;
}

int killTagged(const std::string& tagEntry) {
    std::map<pid_t, std::uint64_t> killed;
    // A hundred rounds with 10 ms of sleep each make the second or so after which it gives up; the
    // lookups come on top.
    for (int round = 0; round < 100; ++round) {
        // A killed process keeps its environment until it is gone: signalled again, counted once.
        auto found = tagged(tagEntry, 0);
        if (found.empty()) break;
        for (const auto& process : found)
            if (signalIfSame(process.pid, process.startTicks, SIGKILL))
                killed[process.pid] = process.startTicks;
        ::usleep(10000);
    }
    return static_cast<int>(killed.size());
}

// Walks down from the root with a stack and records each descendant, but not the root itself, so
// signal() does not reach it. A child that vanishes before its facts are read is skipped along
// with its subtree.
void Seen::refresh(pid_t root) {
    std::vector<pid_t> stack{root};
    while (!stack.empty()) {
        pid_t parent = stack.back();
        stack.pop_back();
        for (pid_t child : children(parent)) {
            auto f = facts(child);
            if (!f) continue;
            known[child] = f->startTicks;
            stack.push_back(child);
        }
    }
    // Drops entries whose process is gone or whose id now has another start time. Descendants the
    // walk no longer reaches are kept as long as both still match.
    for (auto it = known.begin(); it != known.end();) {
        auto f = facts(it->first);
        if (f && f->startTicks == it->second)
            ++it;
        else
            it = known.erase(it);
    }
}

void Seen::signal(int signo) const {
    // The map may have aged since the last refresh, so each entry's start time is checked again on
    // sending.
    for (const auto& [pid, ticks] : known) signalIfSame(pid, ticks, signo);
}

}  // namespace velmor::ProcessTree
