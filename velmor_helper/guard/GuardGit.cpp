/*
 * Runs `git config` in a folder as a child process and reads its exit status and output as an
 * answer, or as nothing when no answer can be had. The two query methods both go through `run`,
 * which strips the hold's entries from a copy of the environment, starts git with its output on a
 * pipe, and waits for the pipe and the child together. The deadline is fixed in the constructor,
 * so time spent between queries counts against the budget too.
 */
#include "velmor_helper/guard/GuardGit.h"

#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "shared/process/ChildProcess.h"
#include "shared/text/Utf8.h"
#include "velmor_helper/guard/PushHoldEnv.h"

namespace velmor {
namespace {

// Lower case is enough here: git lowercases section and variable names before it matches. The
// middle `.*` spans the remote name or URL, which may itself contain dots.
constexpr const char* kPushRoutePattern = "^(remote\\..*\\.pushurl|url\\..*\\.pushinsteadof)$";

std::string trimmed(std::string text) {
    auto isSpace = [](char c) {
        return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
    };
    std::size_t start = 0;
    while (start < text.size() && isSpace(text[start])) ++start;
    // For blank text `start` is already at the end, so the second loop does nothing and the result
    // is empty.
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
    return ChildProcess::ownEnvironment();
}

// Git reads the numbered entries from 0 to the count less one and fails on a gap, so the remaining
// ones are renumbered. With three entries and the hold's pairs at 0 and 1, entry 2 moves to 0 and
// the count becomes 1.
GuardGit::Environment GuardGit::withoutHold(Environment environment,
                                            const std::optional<std::string>& folder) {
    if (!folder) return environment;
    auto count = PushHoldEnv::configCount(environment, 1);
    if (!count) return environment;
    // The separator keeps the boundary between key and value in the comparison: "a" with "bc" must
    // not equal "ab" with "c".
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

    // The environment is kept for later runs, while the hold is removed from a fresh copy each
    // time because it can differ per call.
    if (!m_environment) m_environment = processEnvironment();
    auto env = withoutHold(*m_environment, hold);
    env["GIT_TERMINAL_PROMPT"] = "0";
    std::vector<std::string> args = {m_gitPath, "-C", folder, "config", "--includes"};
    args.insert(args.end(), arguments.begin(), arguments.end());

    auto pipe = ChildProcess::Pipe::make();
    if (!pipe) return std::nullopt;
    // git is signalled alone, so it stays in the helper's process group.
    auto started = ChildProcess::start({.program = m_gitPath,
                                        .arguments = std::move(args),
                                        .environment = std::move(env),
                                        .descriptors = {{STDOUT_FILENO, pipe->write.get()}},
                                        .group = ChildProcess::Group::inherited});
    // The parent must close its write end, or the read would never reach end of file and the loop
    // would last until the deadline.
    pipe->write.reset();
    if (!started) return std::nullopt;
    ChildProcess& child = started.value();
    ++m_runs;
    const int readFd = pipe->read.get();
    const int pidFd = child.pidfd();

    Outcome outcome;
    bool exited = false;
    bool drained = false;
    bool timedOut = false;
    char buffer[65536];
    // Both conditions are needed: output can remain in the pipe after git exits, and a closed pipe
    // does not yet give an exit status.
    while (!(exited && drained)) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(m_deadline - Clock::now()).count();
        if (left <= 0) {
            timedOut = true;
            break;
        }
        pollfd fds[2];
        nfds_t count = 0;
        // A drained pipe is left out because its hang-up would wake every poll at once.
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
            // Any event counts, since the end of the pipe may arrive as a hang-up without POLLIN.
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
        if (!exited && pidFd < 0 && child.tryWait()) exited = true;
    }
    // The kill comes before the wait, which could otherwise block on a hung git.
    if (timedOut) child.signal(SIGKILL);
    const int status = child.wait();
    // Death by a signal becomes -1, which both callers treat as no answer.
    outcome.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    if (timedOut) return std::nullopt;
    return outcome;
}

std::optional<std::string> GuardGit::configValue(const std::string& folder, const std::string& key,
                                                 const std::optional<std::string>& hold) {
    auto outcome = run(folder, {"--get", key}, hold);
    if (!outcome) return std::nullopt;
    // Git exits with 1 when the key is not set, which is an answer; an unset key and an empty
    // value look alike to the caller.
    if (outcome->status == 1) return std::string();
    if (outcome->status != 0) return std::nullopt;
    // The byte cut can split a character, so the repair follows it; trimming then drops git's
    // final newline.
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
