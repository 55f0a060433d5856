/*
 * Runs one program against a deadline and returns its exit status with what it wrote to both
 * outputs. The caller's thread does all the work: it spawns the child on two pipes, drains them
 * side by side until both close, then waits for the exit and reaps the child. When either wait
 * reaches the deadline, control goes to the stop step, which signals the child's group, reaps the
 * child and returns a time-out instead of the output collected so far.
 */
#include "velmor_helper/core/ProgramRun.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "shared/files/UniqueFd.h"
#include "velmor_helper/claude/ChildAttributes.h"

extern char** environ;

namespace velmor::ProgramRun {
namespace {

using Clock = std::chrono::steady_clock;

// Gives a descriptor that polls as readable once the process has ended, which lets an exit be
// awaited with a time limit. It is -1 when the call fails, so users test it before polling.
int pidfdOpen(pid_t pid) {
    return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
}

// Clamped at 0 because poll takes a negative time-out as "wait for ever".
long long msUntil(Clock::time_point until) {
    return std::max<long long>(
        std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count(), 0);
}

// Reads what is ready; false once the pipe is closed. Past `cap` the bytes are dropped.
bool drain(int fd, std::string& into, std::size_t cap) {
    // Reading goes on past the cap, since a child facing a full pipe would block and never end.
    // With a cap of 100000 and 65536 bytes held, another 65536 read adds only 34464.
    char buffer[65536];
    for (;;) {
        ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got > 0) {
            std::size_t keep = into.size() < cap
                                   ? std::min<std::size_t>(cap - into.size(), static_cast<std::size_t>(got))
                                   : 0;
            into.append(buffer, keep);
            continue;
        }
        if (got == 0) return false;
        if (errno == EINTR) continue;
        // An empty but open pipe gives EAGAIN and counts as open; other read errors count as
        // closed, so the caller stops polling it.
        return errno == EAGAIN || errno == EWOULDBLOCK;
    }
}

}  // namespace

Environment ownEnvironment() {
    Environment out;
    for (char** at = environ; at && *at; ++at) {
        std::string entry = *at;
        // Splits at the first "=", so "A=b=c" becomes the name "A" with the value "b=c". An entry
        // without "=" is left out.
        auto equals = entry.find('=');
        if (equals != std::string::npos) out.emplace(entry.substr(0, equals), entry.substr(equals + 1));
    }
    return out;
}

Result<Output> run(const std::string& program, const std::vector<std::string>& arguments,
                   const std::string& folder, const Environment& environment,
                   std::chrono::steady_clock::time_point deadline, const Limits& limits) {
    int outPipe[2], errPipe[2];
    if (::pipe2(outPipe, O_CLOEXEC | O_NONBLOCK) != 0) return Status::fromErrno(errno, "cannot make a pipe");
    // Each pair gets its owner at once, so a failure to make the second pipe still closes the
    // first.
    UniqueFd outRead(outPipe[0]), outWrite(outPipe[1]);
    if (::pipe2(errPipe, O_CLOEXEC | O_NONBLOCK) != 0) return Status::fromErrno(errno, "cannot make a pipe");
    UniqueFd errRead(errPipe[0]), errWrite(errPipe[1]);
    // The child's ends block as usual.
    ::fcntl(outWrite.get(), F_SETFL, 0);
    ::fcntl(errWrite.get(), F_SETFL, 0);

    std::vector<std::string> envText;
    for (const auto& [name, value] : environment) envText.push_back(name + "=" + value);
    // These pointers lead into the strings of envText, so that list must be complete before they
    // are taken and must stay unchanged until the spawn. The same holds for argText and argv.
    std::vector<char*> envp;
    for (auto& entry : envText) envp.push_back(entry.data());
    envp.push_back(nullptr);
    // The program's path also serves as its argument zero; callers pass only what follows it.
    std::vector<std::string> argText{program};
    argText.insert(argText.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (auto& arg : argText) argv.push_back(arg.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    // The child carries these steps out in the order added: the pipes must land on 1 and 2 before
    // everything from 3 up is closed.
    posix_spawn_file_actions_adddup2(&actions, outWrite.get(), 1);
    posix_spawn_file_actions_adddup2(&actions, errWrite.get(), 2);
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
    ChildAttributes attributes;
    pid_t pid = -1;
    int spawned = ::posix_spawn(&pid, program.c_str(), &actions, attributes.get(), argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    // posix_spawn returns the error number instead of setting errno.
    if (spawned != 0) return Status::fromErrno(spawned, "cannot start " + program);
    // The parent must drop its write ends, or the pipes would never report their end and the drain
    // would last until the deadline.
    outWrite.reset();
    errWrite.reset();
    const UniqueFd pidFd(pidfdOpen(pid));

    Output output;
    bool outOpen = true, errOpen = true;
    // Drains both pipes until they close (true) or `until` passes (false).
    auto pump = [&](Clock::time_point until) {
        while (outOpen || errOpen) {
            const long long left = msUntil(until);
            if (left <= 0) return false;
            pollfd fds[2];
            nfds_t count = 0;
            if (outOpen) fds[count++] = {outRead.get(), POLLIN, 0};
            if (errOpen) fds[count++] = {errRead.get(), POLLIN, 0};
            // One wait lasts at most a second, which also keeps the value within an int; the loop
            // then works out the remaining time afresh.
            int ready = ::poll(fds, count, static_cast<int>(std::min<long long>(left, 1000)));
            if (ready < 0 && errno != EINTR) return false;
            for (nfds_t i = 0; i < count && ready > 0; ++i) {
                // Tests for any event, not just POLLIN: a closed pipe may report only POLLHUP, and
                // drain must run to see the end.
                if (!fds[i].revents) continue;
                if (fds[i].fd == outRead.get())
                    outOpen = drain(outRead.get(), output.out, limits.outBytes);
                else
                    errOpen = drain(errRead.get(), output.err, limits.errBytes);
            }
        }
        return true;
    };
    // Past the deadline the whole group goes, so a hung grandchild holds nothing either; no
    // process or zombie outlives the run.
    auto stop = [&] {
        ::kill(-pid, SIGTERM);
        // With no grace the kill follows at once. Otherwise the pipes are still drained, so a
        // child that writes while it ends is not held up by a full pipe.
        if (limits.grace.count() > 0) {
            const auto graceEnd = Clock::now() + limits.grace;
            pump(graceEnd);
            if (pidFd.get() >= 0) {
                pollfd exitWait{pidFd.get(), POLLIN, 0};
                ::poll(&exitWait, 1, static_cast<int>(msUntil(graceEnd)));
            }
        }
        ::kill(-pid, SIGKILL);
        while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
        }
        return Status::timedOut(program + " took too long and was stopped");
    };

    if (!pump(deadline)) return stop();
    // Both pipes closed: the program is ending. Wait for its status, but not past the deadline.
    if (pidFd.get() >= 0) {
        // A program can close both outputs and keep running; a poll result of 0 means it was still
        // alive at the deadline.
        pollfd exitWait{pidFd.get(), POLLIN, 0};
        if (::poll(&exitWait, 1, static_cast<int>(msUntil(deadline))) == 0) return stop();
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // The group may hold children that outlived the program; they go with it.
    ::kill(-pid, SIGKILL);
    // An exit code of 3 is reported as 3; an end by a signal has no exit code and becomes -1.
    output.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return output;
}

}  // namespace velmor::ProgramRun
