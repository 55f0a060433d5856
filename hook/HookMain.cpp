#include "hook/HookMain.h"

#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "hook/HookRelay.h"
#include "hook/LinuxProcessTable.h"
#include "shared/files/WriteAll.h"

namespace velmor {
namespace {

// Reads standard input to its end, but never more than one byte past the limit: that byte is
// enough to know the event is too large. Through a small buffer on the stack: a large string
// cleared up front costs the relay more page faults than the usual event has bytes.
std::string readInput() {
    std::string input;
    const std::size_t cap = HookRelay::kInputLimitBytes + 1;
    char chunk[16 * 1024];
    while (input.size() < cap) {
        const ssize_t n = ::read(STDIN_FILENO, chunk, std::min(sizeof chunk, cap - input.size()));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        input.append(chunk, static_cast<std::size_t>(n));
    }
    return input;
}

// The home folder of the password database entry of the real user; empty when there is none.
std::string homeFolder() {
    std::vector<char> buf(4096);
    for (;;) {
        passwd pw{};
        passwd* found = nullptr;
        const int rc = ::getpwuid_r(::getuid(), &pw, buf.data(), buf.size(), &found);
        if (rc == ERANGE && buf.size() < (1u << 20)) {
            buf.resize(buf.size() * 4);
            continue;
        }
        if (rc != 0 || !found || !found->pw_dir) return {};
        return found->pw_dir;
    }
}

// The parent's death only wakes a waiting relay; whether the parent is gone is read from the
// parent id itself, so a stray signal changes nothing.
void wake(int) {}

HookEnvironment environmentOf(char** envp) {
    HookEnvironment env;
    for (char** e = envp; e && *e; ++e) {
        const char* eq = std::strchr(*e, '=');
        if (!eq) continue;
        env.emplace(std::string(*e, static_cast<std::size_t>(eq - *e)), std::string(eq + 1));
    }
    return env;
}

}  // namespace

int HookMain::main(int argc, char** argv, char** envp) {
    // A closed output pipe must not turn into a signal death, and nothing may reach standard
    // error even from the runtime.
    ::signal(SIGPIPE, SIG_IGN);
    const int devNull = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (devNull >= 0) {
        ::dup2(devNull, STDERR_FILENO);
        if (devNull != STDERR_FILENO) ::close(devNull);
    }
    const pid_t parent = ::getppid();
    struct sigaction onParentDeath {};
    onParentDeath.sa_handler = wake;
    sigemptyset(&onParentDeath.sa_mask);
    ::sigaction(SIGUSR1, &onParentDeath, nullptr);
    ::prctl(PR_SET_PDEATHSIG, SIGUSR1);
    // A parent that ended before the call above sent no signal; the id tells that case too.
    auto parentGone = [parent] { return ::getppid() != parent; };
    try {
        const std::string input = readInput();
        std::vector<std::string> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
        const LinuxProcessTable processes;
        const HookRelay relay(processes, ::getuid(), parent, parentGone);
        const std::string output =
            relay.run(input, arguments, environmentOf(envp), HookRelay::HomeLookup(homeFolder));
        writeAll(STDOUT_FILENO, output);
    } catch (...) {
        // Out of memory or worse: Claude Code carries on as if no hook had answered.
    }
    return 0;
}

}  // namespace velmor
