#pragma once
// One running Claude Code child of the helper. It leads a process group of its own and holds
// exactly descriptors 0 to 3: stdin (one stream-json line per turn), stdout (read as lines), stderr
// (its last 4096 bytes kept for failure sentences) and the persona, read by the child as
// /dev/fd/3. Its exit is published only after the leader was reaped and the whole run was given
// SIGTERM and, 2 s later, SIGKILL, so whoever waits for the exit knows nothing of the run is left.
//
// Threads: persona writer, error reader, output reader, tree watcher, leader waiter and the stdin
// writer; each ends on its own once the run is over. The output reader sleeps until output or the
// leader's reap comes, and stops taking from the pipe while more than kLinesRoom bytes of lines
// wait unread, so a stalled reader holds the child back instead of growing memory. Any thread; the
// awaitable operations resume on the caller's executor.

#include <sys/types.h>

#include <asio/awaitable.hpp>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "shared/agent/AsyncQueue.h"
#include "shared/concurrency/ClosableQueue.h"
#include "shared/core/Status.h"
#include "shared/files/UniqueFd.h"
#include "shared/process/ChildProcess.h"
#include "velmor_helper/claude/ClaudeCodeLaunch.h"
#include "velmor_helper/claude/ProcessTree.h"

namespace velmor {

class ClaudeCodeProcess : public std::enable_shared_from_this<ClaudeCodeProcess> {
public:
    // An unfinished line longer than this is replaced by kDroppedNotice and skipped to its end.
    static constexpr std::size_t kMaxLine = 16 * 1024 * 1024;
    static constexpr const char* kDroppedNotice = "velmor: a line over 16777216 bytes was dropped";
    static constexpr std::size_t kLinesRoom = 8 * 1024 * 1024;
    static constexpr std::size_t kErrorTail = 4096;

    using LineStream = AsyncQueue<std::string>;

    // Fails with the errno of making a pipe ("pipe: …") or of the start ("spawn: …").
    static Result<std::shared_ptr<ClaudeCodeProcess>> start(const ClaudeCodeLaunch& launch);
    ~ClaudeCodeProcess();

    pid_t pid() const { return m_pid; }
    // The output lines, without their line feeds, in order; finishes once the output has ended.
    const std::shared_ptr<LineStream>& lines() const { return m_lines; }

    // Writes the bytes and one line feed to stdin; true when all were written. Writes run one at
    // a time in call order, each on a duplicate of the descriptor, so a concurrent close is safe.
    asio::awaitable<bool> write(const std::string& bytes);
    // Sends the signal to the whole run (group, seen tree, tagged processes, sweep); blocks.
    void signal(int signo);
    // The same on a thread of its own; completes once sent.
    asio::awaitable<void> signalAway(int signo);
    // The raw wait status, once the exit is published.
    asio::awaitable<int> exitStatus();
    // Blocking form of exitStatus for threads outside Asio; nothing on time-out.
    std::optional<int> waitExit(std::chrono::milliseconds timeout);

    // Set once the leader was reaped: the agent is not running.
    std::optional<int> reaped() const;
    // Closes stdin (the session's stop); later writes answer false.
    void closeInput();
    // The last bytes of stderr, invalid UTF-8 replaced.
    std::string errorTail() const;

private:
    ClaudeCodeProcess() = default;

    void readOutput(int fd);
    void readErrors(int fd);
    void watchTree();
    void waitLeader();
    void finishIfDone(std::unique_lock<std::mutex>& lock);
    bool writeNow(const std::string& bytes);

    // Constant after start; the leader waiter alone waits on m_child.
    pid_t m_pid = -1;
    std::optional<ChildProcess> m_child;
    std::string m_tag;  // "VELMOR_RUN_TAG=<tag>"
    std::int64_t m_born = 0;
    std::optional<ClaudeCodeLaunch::Sweep> m_sweep;
    // Readable once the leader was reaped: wakes the output reader, which otherwise sleeps until
    // output comes. Without it (no descriptor to spare) the reader looks each quiet spell.
    UniqueFd m_reapWake;
    std::shared_ptr<LineStream> m_lines = std::make_shared<LineStream>();
    // Write jobs in call order; the stdin writer thread runs them.
    ClosableQueue<std::function<void()>> m_writes;

    // Guarded by m_mutex.
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    int m_stdin = -1;
    std::string m_stderrTail;
    bool m_stderrDone = false;
    std::optional<int> m_reaped;
    bool m_drained = false;
    bool m_swept = false;
    std::optional<int> m_exit;
    std::vector<std::unique_ptr<detail::Waiter<int>>> m_exitWaiters;
    ProcessTree::Seen m_tree;
};

}  // namespace velmor
