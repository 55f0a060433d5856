/*
 * Spawns a child with its output and error streams on two pipes, then collects both in one poll
 * loop until each reaches its end or the deadline passes. Only after that is the child reaped and
 * its exit status read. A timeout drops whatever output was gathered, while a child that ran and
 * failed still gives a successful Result, so callers have to test the status in Output as well.
 */
#include "velmor_helper/snapshot/ProgramRun.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "shared/files/UniqueFd.h"
#include "velmor_helper/claude/ChildAttributes.h"

extern char** environ;

namespace velmor::ProgramRun {

// Splits at the first equals sign, so "A=b=c" gives "A" with the value "b=c". Entries without one
// are dropped, and the first of two equal names wins.
Environment ownEnvironment() {
    Environment out;
    for (char** at = environ; at && *at; ++at) {
        std::string entry = *at;
        auto equals = entry.find('=');
        if (equals != std::string::npos) out.emplace(entry.substr(0, equals), entry.substr(equals + 1));
    }
    return out;
}

Result<Output> run(const std::string& program, const std::vector<std::string>& arguments,
                   const std::string& folder, const Environment& environment,
                   std::chrono::steady_clock::time_point deadline) {
    int outPipe[2], errPipe[2];
    if (::pipe2(outPipe, O_CLOEXEC) != 0) return Status::fromErrno(errno, "cannot make a pipe");
    UniqueFd outRead(outPipe[0]), outWrite(outPipe[1]);
    if (::pipe2(errPipe, O_CLOEXEC) != 0) return Status::fromErrno(errno, "cannot make a pipe");
    UniqueFd errRead(errPipe[0]), errWrite(errPipe[1]);

    // envp and argv point into these strings, so each vector is filled completely before its
    // pointers are taken, and both must stay unchanged until the spawn.
    std::vector<std::string> envText;
    for (const auto& [name, value] : environment) envText.push_back(name + "=" + value);
    std::vector<char*> envp;
    for (auto& entry : envText) envp.push_back(entry.data());
    envp.push_back(nullptr);
    std::vector<std::string> argText{program};
    argText.insert(argText.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (auto& arg : argText) argv.push_back(arg.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, outWrite.get(), 1);
    posix_spawn_file_actions_adddup2(&actions, errWrite.get(), 2);
    // Has to follow the two dup2 actions, because it closes the pipe ends they copy from.
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
    // The kills below address -pid, so they depend on these attributes making the child the leader
    // of its own process group.
    ChildAttributes attributes;
    pid_t pid = -1;
    int spawned = ::posix_spawn(&pid, program.c_str(), &actions, attributes.get(), argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) return Status::fromErrno(spawned, "cannot start " + program);
    // While the parent holds a write end open, the matching read end never reports end of file and
    // the loop would run to the deadline.
    outWrite.reset();
    errWrite.reset();

    Output output;
    bool timedOut = false;
    pollfd fds[2] = {{outRead.get(), POLLIN, 0}, {errRead.get(), POLLIN, 0}};
    std::string* sinks[2] = {&output.out, &output.err};
    int open = 2;
    char buffer[65536];
    while (open > 0) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline -
                                                                          std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            timedOut = true;
            break;
        }
        // Waits in slices of at most a second: 2500 ms left gives polls of about 1000, 1000 and
        // 500. The cap also keeps the value within an int.
        int ready = ::poll(fds, 2, static_cast<int>(std::min<long long>(left.count(), 1000)));
        if (ready < 0 && errno != EINTR) break;
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            ssize_t got = ::read(fds[i].fd, buffer, sizeof buffer);
            if (got > 0) {
                sinks[i]->append(buffer, static_cast<std::size_t>(got));
            } else if (got == 0 || errno != EINTR) {
                // poll skips negative descriptors, so a finished pipe is ignored while the other
                // is still drained.
                fds[i].fd = -1;
                --open;
            }
        }
    }
    // Past the deadline the whole group goes, so a hung grandchild holds nothing either.
    if (timedOut) ::kill(-pid, SIGKILL);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (timedOut) return Status::timedOut(program + " took too long and was stopped");
    // The group may hold children that outlived the program; they go with it.
    ::kill(-pid, SIGKILL);
    output.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return output;
}

}  // namespace velmor::ProgramRun
