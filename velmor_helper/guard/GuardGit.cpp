#include "velmor_helper/guard/GuardGit.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "shared/files/UniqueFd.h"
#include "shared/text/Utf8.h"
#include "velmor_helper/guard/PushHoldEnv.h"

extern char** environ;

namespace velmor {
namespace {

constexpr const char* kPushRoutePattern = "^(remote\\..*\\.pushurl|url\\..*\\.pushinsteadof)$";

int pidfdOpen(pid_t pid) {
    return static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
}

std::string trimmed(std::string text) {
    auto isSpace = [](char c) {
        return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
    };
    std::size_t start = 0;
    while (start < text.size() && isSpace(text[start])) ++start;
    std::size_t end = text.size();
    while (end > start && isSpace(text[end - 1])) --end;
    return text.substr(start, end - start);
}

}  // namespace

GuardGit::GuardGit(std::string gitPath, std::optional<Environment> environment,
                   std::chrono::milliseconds budget)
    : m_gitPath(std::move(gitPath)),
      m_environment(std::move(environment)),
      m_deadline(Clock::now() + budget) {}

GuardGit::Environment GuardGit::processEnvironment() {
    Environment env;
    for (char** e = environ; e && *e; ++e) {
        std::string entry(*e);
        auto eq = entry.find('=');
        if (eq == std::string::npos) continue;
        env.emplace(entry.substr(0, eq), entry.substr(eq + 1));
    }
    return env;
}

GuardGit::Environment GuardGit::withoutHold(Environment environment,
                                            const std::optional<std::string>& folder) {
    if (!folder) return environment;
    auto count = PushHoldEnv::configCount(environment, 1);
    if (!count) return environment;
    const std::string sep(1, '\x1f');
    const std::string holdPairs[2] = {PushHoldEnv::rewriteKey(*folder) + sep,
                                      "protocol.ext.allow" + sep + "user"};
    std::vector<std::pair<std::string, std::string>> kept;
    for (int i = 0; i < *count; ++i) {
        auto keyName = "GIT_CONFIG_KEY_" + std::to_string(i);
        auto valueName = "GIT_CONFIG_VALUE_" + std::to_string(i);
        auto key = environment.count(keyName) ? environment[keyName] : std::string();
        auto value = environment.count(valueName) ? environment[valueName] : std::string();
        environment.erase(keyName);
        environment.erase(valueName);
        auto joined = key + sep + value;
        if (joined == holdPairs[0] || joined == holdPairs[1]) continue;
        kept.emplace_back(std::move(key), std::move(value));
    }
    for (std::size_t i = 0; i < kept.size(); ++i) {
        environment["GIT_CONFIG_KEY_" + std::to_string(i)] = kept[i].first;
        environment["GIT_CONFIG_VALUE_" + std::to_string(i)] = kept[i].second;
    }
    environment["GIT_CONFIG_COUNT"] = std::to_string(kept.size());
    return environment;
}

std::optional<GuardGit::Outcome> GuardGit::run(const std::string& folder,
                                               const std::vector<std::string>& arguments,
                                               const std::optional<std::string>& hold) {
    struct stat st {};
    if (::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return std::nullopt;
    if (Clock::now() >= m_deadline) return std::nullopt;

    if (!m_environment) m_environment = processEnvironment();
    auto env = withoutHold(*m_environment, hold);
    env["GIT_TERMINAL_PROMPT"] = "0";
    std::vector<std::string> envText;
    envText.reserve(env.size());
    for (const auto& [name, value] : env) envText.push_back(name + "=" + value);
    std::vector<char*> envp;
    for (auto& e : envText) envp.push_back(e.data());
    envp.push_back(nullptr);

    std::vector<std::string> args = {m_gitPath, "-C", folder, "config", "--includes"};
    args.insert(args.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);

    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC) != 0) return std::nullopt;
    UniqueFd readEnd(pipeFds[0]);
    UniqueFd writeEnd(pipeFds[1]);
    int readFd = readEnd.get();

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, writeEnd.get(), 1);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);

    pid_t pid = -1;
    int spawned = posix_spawn(&pid, m_gitPath.c_str(), &actions, &attributes, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    writeEnd.reset();
    if (spawned != 0) return std::nullopt;
    ++m_runs;
    UniqueFd pidOwner(pidfdOpen(pid));
    int pidFd = pidOwner.get();

    Outcome outcome;
    bool exited = false;
    bool drained = false;
    bool timedOut = false;
    char buffer[65536];
    while (!(exited && drained)) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(m_deadline - Clock::now()).count();
        if (left <= 0) {
            timedOut = true;
            break;
        }
        pollfd fds[2];
        nfds_t count = 0;
        if (!drained) fds[count++] = {readFd, POLLIN, 0};
        if (!exited && pidFd >= 0) fds[count++] = {pidFd, POLLIN, 0};
        int timeout = static_cast<int>(left);
        if (!exited && pidFd < 0) timeout = std::min(timeout, 10);  // no pidfd: poll the child
        int ready = ::poll(fds, count, timeout);
        if (ready < 0 && errno != EINTR) {
            timedOut = true;
            break;
        }
        for (nfds_t i = 0; i < count && ready > 0; ++i) {
            if (!fds[i].revents) continue;
            if (fds[i].fd == readFd) {
                ssize_t got = ::read(readFd, buffer, sizeof buffer);
                if (got > 0) {
                    // Only the start of the output is ever read; the rest is drained and dropped.
                    if (outcome.output.size() < 1024 * 1024)
                        outcome.output.append(buffer, static_cast<std::size_t>(got));
                } else if (got == 0 || (errno != EINTR && errno != EAGAIN)) {
                    drained = true;
                }
            } else {
                exited = true;
            }
        }
        if (!exited && pidFd < 0) {
            int status = 0;
            if (::waitpid(pid, &status, WNOHANG) == pid) {
                exited = true;
                outcome.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
                pid = -1;
            }
        }
    }
    if (timedOut && pid > 0) ::kill(pid, SIGKILL);
    if (pid > 0) {
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        outcome.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    if (timedOut) return std::nullopt;
    return outcome;
}

std::optional<std::string> GuardGit::configValue(const std::string& folder, const std::string& key,
                                                 const std::optional<std::string>& hold) {
    auto outcome = run(folder, {"--get", key}, hold);
    if (!outcome) return std::nullopt;
    if (outcome->status == 1) return std::string();
    if (outcome->status != 0) return std::nullopt;
    return trimmed(repairUtf8(std::string_view(outcome->output).substr(0, kMaxValueBytes)));
}

std::optional<bool> GuardGit::pushRouteInConfig(const std::string& folder,
                                                const std::optional<std::string>& hold) {
    auto outcome = run(folder, {"--get-regexp", kPushRoutePattern}, hold);
    if (!outcome) return std::nullopt;
    if (outcome->status == 0) return !outcome->output.empty();
    if (outcome->status == 1) return false;
    return std::nullopt;
}

}  // namespace velmor
