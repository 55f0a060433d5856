#include "velmor_helper/hold/HoldGit.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "shared/files/UniqueFd.h"
#include "shared/text/Utf8.h"
#include "velmor_helper/claude/ChildAttributes.h"

namespace velmor {
namespace {

using Clock = std::chrono::steady_clock;

int pidfdOpen(pid_t pid) {
    return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
}

// Reads what is ready; false once the pipe is closed. Past `cap` the bytes are dropped.
bool drain(int fd, std::string& into, std::size_t cap) {
    char buffer[65536];
    for (;;) {
        ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got > 0) {
            std::size_t keep = into.size() < cap ? std::min<std::size_t>(cap - into.size(), got) : 0;
            into.append(buffer, keep);
            continue;
        }
        if (got == 0) return false;
        if (errno == EINTR) continue;
        return errno == EAGAIN || errno == EWOULDBLOCK;
    }
}

}  // namespace

HoldGit::Ran HoldGit::run(const std::string& program, const std::vector<std::string>& arguments,
                          const Environment& environment, const std::string& folder,
                          std::chrono::milliseconds limit) {
    Ran ran;
    std::vector<std::string> envText;
    for (const auto& [name, value] : environment) envText.push_back(name + "=" + value);
    std::vector<char*> envp;
    for (auto& e : envText) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::vector<std::string> args = {program};
    args.insert(args.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);

    int outPipe[2], errPipe[2];
    if (::pipe2(outPipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        ran.stderrText = std::strerror(errno);
        return ran;
    }
    UniqueFd outRead(outPipe[0]), outWrite(outPipe[1]);
    if (::pipe2(errPipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        ran.stderrText = std::strerror(errno);
        return ran;
    }
    UniqueFd errRead(errPipe[0]), errWrite(errPipe[1]);
    // The child's ends block as usual.
    ::fcntl(outWrite.get(), F_SETFL, 0);
    ::fcntl(errWrite.get(), F_SETFL, 0);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, outWrite.get(), 1);
    posix_spawn_file_actions_adddup2(&actions, errWrite.get(), 2);
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
    ChildAttributes attributes;
    pid_t pid = -1;
    int spawned = ::posix_spawn(&pid, program.c_str(), &actions, attributes.get(), argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    outWrite.reset();
    errWrite.reset();
    if (spawned != 0) {
        ran.stderrText = std::string(program) + ": " + std::strerror(spawned);
        return ran;
    }
    UniqueFd pidFd(pidfdOpen(pid));

    const auto deadline = Clock::now() + limit;
    bool outOpen = true, errOpen = true;
    auto pump = [&](Clock::time_point until) {
        while (outOpen || errOpen) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
            if (left <= 0) return false;
            pollfd fds[2];
            nfds_t count = 0;
            if (outOpen) fds[count++] = {outRead.get(), POLLIN, 0};
            if (errOpen) fds[count++] = {errRead.get(), POLLIN, 0};
            int ready = ::poll(fds, count, static_cast<int>(left));
            if (ready < 0 && errno != EINTR) return false;
            for (nfds_t i = 0; i < count && ready > 0; ++i) {
                if (!fds[i].revents) continue;
                if (fds[i].fd == outRead.get())
                    outOpen = drain(outRead.get(), ran.stdoutText, kOutputBytes);
                else
                    errOpen = drain(errRead.get(), ran.stderrText, kErrorBytes);
            }
        }
        return true;
    };

    if (!pump(deadline)) {
        ::kill(-pid, SIGTERM);
        pump(Clock::now() + kGrace);
        // What still runs after the grace is killed, so no process or zombie outlives the run.
        ::kill(-pid, SIGKILL);
        while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
        }
        return Ran{false, "", "timed out", true};
    }
    // Both pipes closed: git is ending. Wait for its status, but not past the deadline.
    int status = 0;
    if (pidFd.get() >= 0) {
        pollfd exitWait{pidFd.get(), POLLIN, 0};
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (::poll(&exitWait, 1, static_cast<int>(std::max<long long>(left, 0))) == 0) {
            ::kill(-pid, SIGTERM);
            if (::poll(&exitWait, 1, static_cast<int>(std::chrono::milliseconds(kGrace).count())) == 0)
                ::kill(-pid, SIGKILL);
            while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
            }
            return Ran{false, "", "timed out", true};
        }
    }
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    ran.succeeded = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    ran.stdoutText = repairUtf8(ran.stdoutText);
    ran.stderrText = repairUtf8(ran.stderrText);
    return ran;
}

}  // namespace velmor
