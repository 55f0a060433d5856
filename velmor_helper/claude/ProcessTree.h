#pragma once
// Finding every process of one hosted run, so that a stop ends all of it: the leader's descendants
// seen while it lived, every process of this user carrying the run's tag in its environment, and
// for acting runs the sandboxed processes that velmor-sweep reports for the run's canaries. A
// process is named by its id and its start time (clock ticks since boot, from /proc/PID/stat);
// single processes are signalled through a pidfd after the start time was checked again, so a
// reused id is never hit. Every lookup fails soft: a vanished or unreadable process is skipped.

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "velmor_helper/claude/ClaudeCodeLaunch.h"

namespace velmor::ProcessTree {

struct Facts {
    pid_t parent = 0;
    uid_t owner = 0;
    std::uint64_t startTicks = 0;  // since boot
    // Wall time of the start, whole seconds since 1970.
    std::int64_t startSeconds() const;
};

struct Tagged {
    pid_t pid;
    std::uint64_t startTicks;
};

// The descendants seen so far: id to start ticks. Refreshes only add; pruning keeps live entries,
// so a re-parented descendant stays known while it lives.
struct Seen {
    std::map<pid_t, std::uint64_t> known;

    void refresh(pid_t root);
    void signal(int signo) const;
};

std::optional<Facts> facts(pid_t pid);
std::vector<pid_t> children(pid_t pid);
std::vector<std::string> environment(pid_t pid);
// Processes of this user, other than this one, started at or after `since` − 1 s whose environment
// holds exactly `tagEntry`.
std::vector<Tagged> tagged(const std::string& tagEntry, std::int64_t since);
// The ids velmor-sweep reports for the run's canaries; nothing when they are not intact, the
// program fails, or it runs past `limit` (then it is killed).
std::vector<pid_t> swept(const ClaudeCodeLaunch::Sweep& sweep,
                         std::chrono::milliseconds limit = std::chrono::milliseconds(3000));
// Sends the signal only when `pid` still started at `startTicks`; false when not sent.
bool signalIfSame(pid_t pid, std::uint64_t startTicks, int signo);
// Kills every process of this user that carries `tagEntry`, whatever its parent: what is left of
// a run whose helper died without its stop. Looks again after each round, as a process may start
// another between a look and its signal; gives up after about a second. The number of processes
// killed.
int killTagged(const std::string& tagEntry);

}  // namespace velmor::ProcessTree
