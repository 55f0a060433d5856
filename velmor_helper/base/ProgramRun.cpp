#include "velmor_helper/base/ProgramRun.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "shared/files/UniqueFd.h"
#include "shared/process/ChildProcess.h"

namespace velmor::ProgramRun {
namespace {

using Clock = std::chrono::steady_clock;

long long msUntil(Clock::time_point until) {
    return std::max<long long>(
        std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count(), 0);
}

// Reads what is ready; false once the pipe is closed. Past `cap` the bytes are dropped.
bool drain(int fd, std::string& into, std::size_t cap) {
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
        return errno == EAGAIN || errno == EWOULDBLOCK;
    }
}

}  // namespace

Environment ownEnvironment() {
    return ChildProcess::ownEnvironment();
}

Result<Output> run(const std::string& program, const std::vector<std::string>& arguments,
                   const std::string& folder, const Environment& environment,
                   std::chrono::steady_clock::time_point deadline, const Limits& limits) {
    auto outPipe = ChildProcess::Pipe::make(O_NONBLOCK);
    if (!outPipe) return Status::fromErrno(outPipe.error(), "cannot make a pipe");
    auto errPipe = ChildProcess::Pipe::make(O_NONBLOCK);
    if (!errPipe) return Status::fromErrno(errPipe.error(), "cannot make a pipe");
    UniqueFd& outRead = outPipe->read;
    UniqueFd& errRead = errPipe->read;
    // The child's ends block as usual.
    ::fcntl(outPipe->write.get(), F_SETFL, 0);
    ::fcntl(errPipe->write.get(), F_SETFL, 0);

    std::vector<std::string> argv{program};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    auto started = ChildProcess::start(
        {.program = program,
         .arguments = std::move(argv),
         .environment = environment,
         .descriptors = {{STDOUT_FILENO, outPipe->write.get()}, {STDERR_FILENO, errPipe->write.get()}},
         .folder = folder});
    if (!started) return Status::fromErrno(started.error(), "cannot start " + program);
    ChildProcess& child = started.value();
    outPipe->write.reset();
    errPipe->write.reset();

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
            int ready = ::poll(fds, count, static_cast<int>(std::min<long long>(left, 1000)));
            if (ready < 0 && errno != EINTR) return false;
            for (nfds_t i = 0; i < count && ready > 0; ++i) {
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
        child.signal(SIGTERM);
        if (limits.grace.count() > 0) {
            const auto graceEnd = Clock::now() + limits.grace;
            pump(graceEnd);
            child.waitUntil(graceEnd);
        }
        child.signal(SIGKILL);
        child.wait();
        return Status::timedOut(program + " took too long and was stopped");
    };

    if (!pump(deadline)) return stop();
    // Both pipes closed: the program is ending. Wait for its status, but not past the deadline.
    auto ended = child.waitUntil(deadline);
    if (!ended) return stop();
    const int status = *ended;
    // The group may hold children that outlived the program; they go with it.
    child.signal(SIGKILL);
    output.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return output;
}

}  // namespace velmor::ProgramRun
