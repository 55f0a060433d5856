#pragma once
// The relay that Claude Code runs for every hook event of a terminal session: reads the event,
// adds what it knows of the session's terminal, host application and background job, sends it
// as one JSON line to the application's hook socket and, for a permission request or a question,
// waits for the reply and returns the hook output Claude Code reads. Every failure is silent:
// the result is then empty and Claude Code carries on as if no hook had answered.

#include <sys/types.h>
#include <cstddef>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "hook/ProcessTable.h"
#include "hook/RelayJson.h"
#include "shared/hook/HookWire.h"

namespace velmor {

using HookEnvironment = std::map<std::string, std::string, std::less<>>;

class HookRelay {
public:
    static constexpr std::size_t kInputLimitBytes = HookWire::kMaxEventBytes;
    static constexpr std::size_t kMessageLimitBytes = HookWire::kMaxLineBytes;
    static constexpr std::size_t kReplyLimitBytes = HookWire::kMaxLineBytes - 1;

    // How often a waiting relay looks whether its Claude Code is still there, when no signal
    // woke it sooner.
    static constexpr int kParentCheckMs = 1000;

    // `processes` and `parent` are where the terminal walk starts; `uid` is the real user id that
    // must own the socket file. `parentGone`, when given, tells a waiting relay that its Claude
    // Code has ended, so that it stops waiting for an answer nobody will read.
    HookRelay(const ProcessTable& processes, uid_t uid, pid_t parent, std::function<bool()> parentGone = {})
        : m_processes(processes), m_uid(uid), m_parent(parent), m_parentGone(std::move(parentGone)) {}

    // The home folder from the account database, asked for at most once and only when a path
    // hangs from it: the lookup costs the relay a noticeable share of its run.
    using HomeLookup = std::function<std::string()>;

    // The whole relay for one event. Returns the text to print (one line), or nothing.
    std::string run(std::string_view input, const std::vector<std::string>& arguments,
                    const HookEnvironment& env, const HomeLookup& home) const;
    std::string run(std::string_view input, const std::vector<std::string>& arguments,
                    const HookEnvironment& env, const std::string& home) const {
        return run(input, arguments, env, HomeLookup([&home] { return home; }));
    }

    // Candidate socket paths in the order they are tried: the hook socket in each runtime folder
    // of a release build, then the same for a development build.
    static std::vector<std::string> socketPaths(const HookEnvironment& env, const std::string& home,
                                                uid_t uid);
    // The first of those that the system gives: the release build's socket in each runtime
    // folder from the environment or /run/user. None of them needs the home folder.
    static std::vector<std::string> systemSocketPaths(const HookEnvironment& env, uid_t uid);
    // True when `path` is a socket (not followed through a link) owned by `uid`.
    static bool isUsableSocket(const std::string& path, uid_t uid);

    // A connected socket to the first usable candidate, or -1. Send and receive time out after
    // `timeout` seconds.
    int connect(const std::vector<std::string>& paths, double timeout) const;
    // Sends one message line and, when `wait` is above zero, returns the reply object; "{}"
    // whenever there is no usable reply. A wait that ends because the parent is gone or the time
    // ran out tells the application so in one last line. `more`, when given, names the candidates
    // to try when none of `paths` takes the connection.
    RelayJson answer(const std::string& message, double wait, const std::vector<std::string>& paths,
                     const std::function<std::vector<std::string>()>& more = {}) const;

private:
    const ProcessTable& m_processes;
    uid_t m_uid;
    pid_t m_parent;
    std::function<bool()> m_parentGone;
};

}  // namespace velmor
