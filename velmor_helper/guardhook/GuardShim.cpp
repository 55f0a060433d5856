#include "velmor_helper/guardhook/GuardShim.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

#include "shared/files/AccountHome.h"
#include "shared/files/UniqueFd.h"
#include "shared/files/WriteAll.h"
#include "shared/json/RecordCoding.h"
#include "shared/process/ChildProcess.h"
#include "velmor_helper/door/ShimClient.h"
#include "velmor_helper/guard/GuardRefusals.h"
#include "velmor_helper/guard/GuardRules.h"
#include "velmor_helper/guard/GuardText.h"
#include "velmor_helper/guardhook/ClaudeCodeGuard.h"

namespace velmor {
namespace {

using Clock = std::chrono::steady_clock;

Clock::time_point after(double seconds) {
    return Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
}

int millisLeft(Clock::time_point deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return static_cast<int>(std::max<long long>(1, left));
}

void writeOut(const std::string& bytes) {
    if (!bytes.empty()) (void)writeAll(STDOUT_FILENO, bytes);
}

// Reads what is ready on a non-blocking descriptor; false at end of output.
bool drain(int fd, std::string& out, std::size_t keep) {
    char buffer[4096];
    for (;;) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n > 0) {
            if (out.size() <= keep) out.append(buffer, static_cast<std::size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        return n < 0;  // EAGAIN: more may come; 0 or another error: the end
    }
}

}  // namespace

GuardShim::Rules GuardShim::localRules() {
    return [](const GuardRequest& request, const GuardContext& context) {
        return GuardRules::decide(request, context);
    };
}

std::optional<std::string> GuardShim::value(const std::vector<std::string>& argv, const std::string& name) {
    for (std::size_t i = 0; i < argv.size(); ++i)
        if (argv[i] == name)
            return i + 1 < argv.size() ? std::optional<std::string>(argv[i + 1]) : std::nullopt;
    return std::nullopt;
}

std::optional<std::string> GuardShim::readInput(double seconds, int fd) {
    auto deadline = after(seconds);
    std::string collected;
    char buffer[65536];
    for (;;) {
        if (Clock::now() >= deadline) return std::nullopt;
        pollfd waiting{fd, POLLIN, 0};
        int ready = ::poll(&waiting, 1, millisLeft(deadline));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) return std::nullopt;
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::nullopt;
        if (n == 0) return collected;
        collected.append(buffer, static_cast<std::size_t>(n));
        if (collected.size() > kMaxInput) return std::nullopt;
    }
}

std::optional<GuardLocal> GuardShim::loadLocal(const std::string& plugin,
                                               const std::optional<std::string>& sha) {
    std::string path = plugin + "/guard.json";
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC));
    if (!fd) return std::nullopt;
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != ::getuid() ||
        info.st_nlink != 1 || (info.st_mode & 077) != 0 || static_cast<std::size_t>(info.st_size) > kMaxLocal)
        return std::nullopt;
    std::string bytes;
    char buffer[65536];
    for (;;) {
        ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        bytes.append(buffer, static_cast<std::size_t>(n));
        if (bytes.size() > kMaxLocal) return std::nullopt;
    }
    if (sha && ClaudeCodeGuard::sha256Hex(bytes) != guardtext::asciiLower(*sha)) return std::nullopt;
    return RecordCoding::decode<GuardLocal>(bytes);
}

namespace {

void nonBlocking(int fd) {
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
}

// Writes what the pipe takes now; false once everything is written or the child stopped reading.
bool feed(int fd, const std::string& input, std::size_t& written) {
    while (written < input.size()) {
        ssize_t n = ::write(fd, input.data() + written, input.size() - written);
        if (n > 0) {
            written += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        return n < 0 && errno == EAGAIN;
    }
    return false;
}

// Feeds `input` to a started child and collects its output until it exits or the time is up, in
// one poll loop: no thread, so the hook starts none. A process descriptor wakes the loop when the
// child ends; without one the end is looked for every 50 ms.
std::optional<std::string> shimCollect(pid_t pid, UniqueFd inWrite, UniqueFd outRead,
                                       const std::string& input, double seconds) {
    nonBlocking(inWrite.get());
    nonBlocking(outRead.get());
    UniqueFd ended(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
    std::size_t written = 0;
    if (!feed(inWrite.get(), input, written)) inWrite.reset();
    std::string output;
    bool reading = true;
    auto deadline = after(seconds);
    for (;;) {
        int status = 0;
        if (::waitpid(pid, &status, WNOHANG) == pid) {
            drain(outRead.get(), output, GuardShim::kMaxChildOutput);
            if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return output;
            return std::nullopt;
        }
        if (Clock::now() >= deadline) break;
        pollfd waiting[3];
        nfds_t count = 0;
        if (inWrite) waiting[count++] = {inWrite.get(), POLLOUT, 0};
        if (reading) waiting[count++] = {outRead.get(), POLLIN, 0};
        if (ended) waiting[count++] = {ended.get(), POLLIN, 0};
        ::poll(waiting, count, ended ? millisLeft(deadline) : std::min(50, millisLeft(deadline)));
        if (inWrite && !feed(inWrite.get(), input, written)) inWrite.reset();
        if (reading) reading = drain(outRead.get(), output, GuardShim::kMaxChildOutput);
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    return std::nullopt;
}

struct Pipes {
    UniqueFd inRead, inWrite, outRead, outWrite;
    bool open() {
        int in[2], out[2];
        if (::pipe2(in, O_CLOEXEC) != 0) return false;
        inRead.reset(in[0]);
        inWrite.reset(in[1]);
        if (::pipe2(out, O_CLOEXEC) != 0) return false;
        outRead.reset(out[0]);
        outWrite.reset(out[1]);
        return true;
    }
};

}  // namespace

std::optional<std::string> GuardShim::runChild(const std::string& program,
                                               const std::vector<std::string>& args, const std::string& input,
                                               double seconds) {
    Pipes pipes;
    if (!pipes.open()) return std::nullopt;
    std::vector<std::string> argv{program};
    argv.insert(argv.end(), args.begin(), args.end());
    // In this process's group, signalled alone, as the forked check is.
    auto started = ChildProcess::start({.program = program,
                                        .arguments = std::move(argv),
                                        .environment = ChildProcess::ownEnvironment(),
                                        .descriptors = {{STDIN_FILENO, pipes.inRead.get()},
                                                        {STDOUT_FILENO, pipes.outWrite.get()},
                                                        {STDERR_FILENO, STDERR_FILENO}},
                                        .group = ChildProcess::Group::inherited});
    if (!started) return std::nullopt;
    pipes.inRead.reset();
    pipes.outWrite.reset();
    // The collector reaps it, as it does the forked check.
    const pid_t pid = started->release();
    return shimCollect(pid, std::move(pipes.inWrite), std::move(pipes.outRead), input, seconds);
}

std::optional<std::string> GuardShim::runForked(const std::vector<std::string>& args,
                                                const std::string& input, double seconds) {
    Pipes pipes;
    if (!pipes.open()) return std::nullopt;
    // Called before any other thread exists, so the child may run ordinary code.
    pid_t pid = ::fork();
    if (pid < 0) return std::nullopt;
    if (pid == 0) {
        ::alarm(0);
        if (::dup2(pipes.inRead.get(), STDIN_FILENO) < 0 || ::dup2(pipes.outWrite.get(), STDOUT_FILENO) < 0)
            ::_exit(1);
        // No exec closes them here: the parent's ends must go, or the input never ends.
        pipes.inWrite.reset();
        pipes.outRead.reset();
        pipes.inRead.reset();
        pipes.outWrite.reset();
        ::_exit(child(args));
    }
    pipes.inRead.reset();
    pipes.outWrite.reset();
    return shimCollect(pid, std::move(pipes.inWrite), std::move(pipes.outRead), input, seconds);
}

int GuardShim::emit(const GuardVerdict& verdict) {
    if (auto bytes = ClaudeCodeGuard::answer(verdict)) writeOut(*bytes);
    return 0;
}

GuardVerdict GuardShim::check(const std::optional<std::string>& plugin,
                              const std::optional<std::string>& input, const std::optional<std::string>& sha,
                              const Rules& rules) {
    auto hook = input ? ClaudeCodeGuard::parse(*input) : std::nullopt;
    if (!hook || !hook->request) return GuardVerdict::deny(GuardRefusals::kUnreadableCall);
    if (!plugin || !sha) return GuardVerdict::deny(GuardRefusals::kUnreachable);
    auto local = loadLocal(*plugin, sha);
    if (!local) return GuardVerdict::deny(GuardRefusals::kUnreachable);
    const GuardRequest& request = *hook->request;
    GuardVerdict verdict = rules(request, GuardContext::fromLocal(*local));

    auto askHelper = [&]() -> std::optional<GuardVerdict> {
        auto key = ShimClient::secret(local->keyFile);
        auto payload = RecordCoding::encode(request);
        if (!key || !payload) return std::nullopt;
        auto answer =
            ShimClient::ask(local->helperFolder, local->session, *key, "guard", payload, kHelperSeconds);
        if (!answer || answer->ok != std::optional<bool>(true)) return std::nullopt;
        return RecordCoding::decode<GuardVerdict>(answer->payload);
    };
    if (verdict.isDeny()) {
        // The helper still learns of the refused call; the local deny stands whatever it says.
        if (!local->localOnly) (void)askHelper();
        return verdict;
    }
    if (local->localOnly) return local->handIn ? verdict : GuardVerdict::deny(GuardRefusals::kUnreachable);
    return askHelper().value_or(GuardVerdict::deny(GuardRefusals::kUnreachable));
}

int GuardShim::child(const std::vector<std::string>& argv) {
    auto plugin = value(argv, "--plugin");
    auto input = readInput(kInputSeconds);
    auto sha = value(argv, "--local-sha");
    writeOut(RecordCoding::encode(check(plugin, input, sha)).value_or(""));
    return 0;
}

int GuardShim::parent(const std::vector<std::string>& argv, const std::string& executable) {
    // No handler: the alarm ends the process, and the hook line's "|| exit 2" refuses the call.
    ::alarm(kAlarmSeconds);
    auto plugin = value(argv, "--plugin");
    if (!plugin) return emit(GuardVerdict::deny(GuardRefusals::kUnreachable));
    auto input = readInput(kInputSeconds);
    auto sha = value(argv, "--local-sha");
    auto event = value(argv, "--event");
    if (event == std::optional<std::string>("start")) {
        if (auto local = loadLocal(*plugin, sha); local && !local->localOnly) {
            if (auto key = ShimClient::secret(local->keyFile))
                (void)ShimClient::ask(local->helperFolder, local->session, *key, "canary", std::nullopt,
                                      kHelperSeconds);
        }
        return 0;
    }
    if (!input) return emit(GuardVerdict::deny(GuardRefusals::kUnreadableCall));
    std::vector<std::string> args = {"guard-check", "--plugin", *plugin};
    if (sha) {
        args.push_back("--local-sha");
        args.push_back(*sha);
    }
    // The check runs in a child process either way; a fork of this one spares a second start of
    // the program on every tool call. Another program for the check stands in only for a test, in
    // a home a test made for itself: anywhere else the option would let a hook line name any
    // program as the guard.
    auto checkProgram = testAccountHome() ? value(argv, "--check-program") : std::nullopt;
    (void)executable;
    auto output = checkProgram ? runChild(*checkProgram, args, *input, kChildSeconds)
                               : runForked(args, *input, kChildSeconds);
    if (output) {
        if (auto verdict = RecordCoding::decode<GuardVerdict>(*output)) return emit(*verdict);
    }
    return emit(GuardVerdict::deny(kStopped));
}

}  // namespace velmor
