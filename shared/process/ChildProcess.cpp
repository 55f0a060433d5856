/*
 * Starts a child with posix_spawn, then signals and reaps it. start() first settles the child's
 * descriptor table, then queues the moves, the closes and the folder change as file actions, and
 * hands a successful pid to the private constructor, which opens a pidfd for it. From then on
 * m_pid and m_reaped steer the rest: tryWait() and wait() set m_reaped after the one reaping,
 * signal() reads both, and a pid of -1 marks an object that was moved from or released.
 * waitUntil() is built on tryWait() and uses the pidfd only to sleep until there is something to
 * reap.
 */
#include "shared/process/ChildProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <set>

extern char** environ;

namespace velmor {

namespace {

using Clock = std::chrono::steady_clock;

// Destroys both spawn objects on whichever return start() takes. Not copyable, since a copy would
// destroy the same objects twice.
class SpawnParts {
public:
    SpawnParts() {
        posix_spawn_file_actions_init(&actions);
        posix_spawnattr_init(&attributes);
    }
    ~SpawnParts() {
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attributes);
    }
    SpawnParts(const SpawnParts&) = delete;
    SpawnParts& operator=(const SpawnParts&) = delete;

    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
};

}  // namespace

Result<ChildProcess::Pipe, int> ChildProcess::Pipe::make(int flags) {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC | flags) != 0) return errno;
    return Pipe{UniqueFd(ends[0]), UniqueFd(ends[1])};
}

ChildProcess::Environment ChildProcess::ownEnvironment() {
    Environment out;
    for (char** at = environ; at && *at; ++at) {
        std::string entry = *at;
        auto equals = entry.find('=');
        // The first '=' splits, so "A=b=c" gives "A" and "b=c". emplace keeps the first of two
        // entries with the same name.
        if (equals != std::string::npos) out.emplace(entry.substr(0, equals), entry.substr(equals + 1));
    }
    return out;
}

Result<ChildProcess, int> ChildProcess::start(const Spec& spec) {
    // Every number below `floor` is either given or closed; closefrom takes the rest.
    int floor = STDERR_FILENO + 1;
    std::set<int> numbers;
    for (const auto& d : spec.descriptors) {
        // Two sources for one number have no order to decide between them, so a repeated number is
        // refused.
        if (d.number < 0 || !numbers.insert(d.number).second) return EINVAL;
        floor = std::max(floor, d.number + 1);
    }
    // A source that sits among the numbers could be overwritten by an earlier move: it is copied
    // above them first (close-on-exec, so the copy never reaches the child).
    std::vector<UniqueFd> lifted;
    std::vector<Descriptor> moves;
    for (const auto& d : spec.descriptors) {
        Descriptor move = d;
        if (d.from != Descriptor::kNull && d.from < floor && d.from != d.number) {
            // With 3 taken from 4 and 4 taken from 3, floor is 5 and both sources are copied to 5
            // or above. Without that, the move onto 3 would destroy the source of the move onto 4.
            int copy = ::fcntl(d.from, F_DUPFD_CLOEXEC, floor);
            if (copy < 0) return errno;
            lifted.emplace_back(copy);
            move.from = copy;
        }
        moves.push_back(move);
    }

    SpawnParts parts;
    for (int n = 0; n < floor; ++n) {
        auto given =
            std::find_if(moves.begin(), moves.end(), [n](const Descriptor& d) { return d.number == n; });
        if (given != moves.end() && given->from != Descriptor::kNull) {
            // A source already at its number loses close-on-exec through this too.
            posix_spawn_file_actions_adddup2(&parts.actions, given->from, n);
        } else if (given != moves.end() || n <= STDERR_FILENO) {
            posix_spawn_file_actions_addopen(&parts.actions, n, "/dev/null",
                                             n == STDIN_FILENO ? O_RDONLY : O_WRONLY, 0);
        } else {
            posix_spawn_file_actions_addclose(&parts.actions, n);
        }
    }
    // Must follow the moves: the lifted copies sit at or above floor and are read by them.
    posix_spawn_file_actions_addclosefrom_np(&parts.actions, floor);
    // The child changes folder before it executes the program, so a relative program path is
    // looked up from the new folder.
    if (!spec.folder.empty()) posix_spawn_file_actions_addchdir_np(&parts.actions, spec.folder.c_str());

    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&parts.attributes, &none);
    posix_spawnattr_setsigdefault(&parts.attributes, &all);
    short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
    if (spec.group == Group::own) {
        // Group 0 means the child's own pid becomes the group id, which is what lets signal()
        // address the group as -m_pid.
        posix_spawnattr_setpgroup(&parts.attributes, 0);
        flags |= POSIX_SPAWN_SETPGROUP;
    }
    posix_spawnattr_setflags(&parts.attributes, flags);

    std::vector<std::string> arguments = spec.arguments;
    if (arguments.empty()) arguments.push_back(spec.program);
    std::vector<char*> argv;
    for (auto& a : arguments) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> entries;
    entries.reserve(spec.environment.size());
    for (const auto& [name, value] : spec.environment) entries.push_back(name + "=" + value);
    // Pointers are taken only once the list is complete, because a growing vector would move its
    // strings.
    std::vector<char*> envp;
    for (auto& e : entries) envp.push_back(e.data());
    envp.push_back(nullptr);

    pid_t pid = -1;
    int rc = ::posix_spawn(&pid, spec.program.c_str(), &parts.actions, &parts.attributes, argv.data(),
                           envp.data());
    // posix_spawn returns the error number itself; errno is not where to look.
    if (rc != 0) return rc;
    return ChildProcess(pid, spec.group);
}

ChildProcess::ChildProcess(pid_t pid, Group group)
    : m_pid(pid), m_group(group), m_pidfd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0))) {}

ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : m_pid(other.m_pid),
      m_group(other.m_group),
      m_pidfd(std::move(other.m_pidfd)),
      m_reaped(other.m_reaped.load()),
      m_status(other.m_status) {
    other.m_pid = -1;
}

ChildProcess::~ChildProcess() {
    if (m_pid > 0 && !m_reaped) tryWait();
}

pid_t ChildProcess::release() {
    pid_t pid = m_pid;
    m_pid = -1;
    m_pidfd.reset();
    return pid;
}

void ChildProcess::signal(int signo) const {
    // Needed for more than tidiness: with a pid of -1, kill would reach process 1 or every process
    // it may signal.
    if (m_pid <= 0) return;
    if (m_group == Group::own)
        ::kill(-m_pid, signo);
    else if (!m_reaped)
        ::kill(m_pid, signo);
}

std::optional<int> ChildProcess::tryWait() {
    if (m_reaped || m_pid <= 0) return m_status;
    int status = 0;
    pid_t got;
    do {
        got = ::waitpid(m_pid, &status, WNOHANG);
    } while (got < 0 && errno == EINTR);
    if (got == 0) return std::nullopt;
    // ECHILD: someone reaped it behind our back; it ended all the same.
    m_status = got == m_pid ? status : 0;
    m_reaped = true;
    return m_status;
}

int ChildProcess::wait() {
    // After release() there is no status, and 0 is returned.
    if (m_reaped || m_pid <= 0) return m_status.value_or(0);
    int status = 0;
    pid_t got;
    do {
        got = ::waitpid(m_pid, &status, 0);
    } while (got < 0 && errno == EINTR);
    m_status = got == m_pid ? status : 0;
    m_reaped = true;
    return *m_status;
}

std::optional<int> ChildProcess::waitUntil(Clock::time_point deadline) {
    for (;;) {
        // Asked before the clock, so a child that has ended is reported even when the deadline has
        // already passed.
        if (auto done = tryWait()) return done;
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) return std::nullopt;
        if (m_pidfd.valid()) {
            pollfd ended{m_pidfd.get(), POLLIN, 0};
            // The cap keeps the wait within an int; with 150 s left the loop polls up to three
            // times, for 60, 60 and 30 s.
            if (::poll(&ended, 1, static_cast<int>(std::min<long long>(left, 60000))) < 0 && errno != EINTR)
                return std::nullopt;
        } else {
            // No pidfd (a kernel before 5.3): look again shortly.
            ::usleep(static_cast<useconds_t>(std::min<long long>(left, 10)) * 1000);
        }
    }
}

}  // namespace velmor
