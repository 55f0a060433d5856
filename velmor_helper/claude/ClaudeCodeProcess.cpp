/*
 * Runs one child process and connects its pipes to the rest of the program through detached
 * threads. One thread reads output into lines, one keeps the end of the error output, one runs
 * queued writes, one records the process tree, and one waits for the leader and then signals what
 * is left. The exit status is published by `finishIfDone` only when the leader is reaped, the
 * output is drained and the last signals are sent. Shared state is guarded by `m_mutex`, and
 * `m_changed` announces its changes.
 */
#include "velmor_helper/claude/ClaudeCodeProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <asio/async_result.hpp>
#include <asio/use_awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <thread>

#include "shared/files/WriteAll.h"
#include "shared/process/ChildProcess.h"
#include "shared/text/Utf8.h"
#include "velmor_helper/claude/ThreadWork.h"

namespace velmor {

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t kReadSize = 65536;
constexpr auto kQuietSpell = std::chrono::milliseconds(200);
constexpr auto kQuietAfterReap = std::chrono::milliseconds(2000);
constexpr auto kErrorsFinish = std::chrono::milliseconds(200);
// The time the remaining processes have between SIGTERM and SIGKILL once the leader has ended.
constexpr auto kSweepAfterReap = std::chrono::milliseconds(2000);

// A pipe whose write ends would otherwise kill the helper when the child goes away early; the
// helper ignores SIGPIPE for good, and writes then fail with EPIPE instead.
void ignoreSigpipe() {
    static const bool kDone = [] {
        struct sigaction ignore {};
        ignore.sa_handler = SIG_IGN;
        sigemptyset(&ignore.sa_mask);
        ::sigaction(SIGPIPE, &ignore, nullptr);
        return true;
    }();
    (void)kDone;
}

// Most stream-json lines are plain ASCII (JSON escapes what is not): eight bytes at a time
// settles those before the full UTF-8 check.
bool plainAscii(const std::string& bytes) {
    std::size_t at = 0;
    for (; at + 8 <= bytes.size(); at += 8) {
        std::uint64_t word;
        std::memcpy(&word, bytes.data() + at, 8);
        // The mask picks the top bit of each of the eight bytes, which is set only outside ASCII.
        // `memcpy` makes the load valid at any alignment. A text of 19 bytes takes two such words
        // and three single bytes.
        if (word & 0x8080808080808080ULL) return false;
    }
    for (; at < bytes.size(); ++at)
        if (static_cast<unsigned char>(bytes[at]) & 0x80) return false;
    return true;
}

// Valid text is moved through without a copy; only invalid text is rebuilt.
std::string asText(std::string&& bytes) {
    if (plainAscii(bytes) || isValidUtf8(bytes)) return std::move(bytes);
    return repairUtf8(bytes);
}

}  // namespace

Result<std::shared_ptr<ClaudeCodeProcess>> ClaudeCodeProcess::start(const ClaudeCodeLaunch& launch) {
    ignoreSigpipe();
    // Standard input, output, error and the persona, each end close-on-exec; the child's ends go
    // to 0 to 3 and nothing else of the helper reaches it.
    ChildProcess::Pipe pipes[4];
    for (auto& pipe : pipes) {
        auto made = ChildProcess::Pipe::make();
        if (!made) return Status::fromErrno(made.error(), "pipe");
        pipe = std::move(made.value());
    }
    auto& [stdinPipe, stdoutPipe, stderrPipe, personaPipe] = pipes;
    // An empty argument list is answered like a missing program, since `argv[0]` could not be
    // read.
    auto started = launch.argv.empty() ? Result<ChildProcess, int>(ENOENT)
                                       : ChildProcess::start({.program = launch.argv[0],
                                                              .arguments = launch.argv,
                                                              .environment = launch.childEnvironment(),
                                                              .descriptors = {{0, stdinPipe.read.get()},
                                                                              {1, stdoutPipe.write.get()},
                                                                              {2, stderrPipe.write.get()},
                                                                              {3, personaPipe.read.get()}},
                                                              .folder = launch.folder});
    // The child's ends are closed here whether or not the start worked. A write end kept open
    // would hold back the end of the output, and a read end kept open would keep writes from
    // failing once the child is gone.
    stdinPipe.read.reset();
    stdoutPipe.write.reset();
    stderrPipe.write.reset();
    personaPipe.read.reset();
    if (!started) return Status::fromErrno(started.error(), "spawn");

    std::shared_ptr<ClaudeCodeProcess> process(new ClaudeCodeProcess());
    process->m_pid = started->pid();
    process->m_child.emplace(std::move(started.value()));
    process->m_stdin = stdinPipe.write.release();
    // The fields up to the wake-up file are set before any thread starts, because `signal` reads
    // the tag, the start time and the sweep without the lock.
    process->m_tag = launch.tagEntry();
    process->m_born = std::time(nullptr);
    process->m_sweep = launch.sweep;
    process->m_reapWake.reset(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC));

    // A persona larger than the pipe's buffer blocks until the child reads it, so it gets a thread
    // of its own. Closing the descriptor tells the child that the text is complete.
    std::thread([persona = launch.persona, fd = personaPipe.write.release()] {
        (void)writeAll(fd, persona);
        ::close(fd);
    }).detach();
    // This thread and those below hold a shared pointer, so the object outlives them even when the
    // caller lets go. `release` hands the descriptor to the thread, which closes it.
    std::thread([process, fd = stderrPipe.read.release()] { process->readErrors(fd); }).detach();
    std::thread([process, fd = stdoutPipe.read.release()] { process->readOutput(fd); }).detach();
    std::thread([process] { process->watchTree(); }).detach();
    std::thread([process] { process->waitLeader(); }).detach();
    // A single thread runs the queued writes one after another, so lines cannot mix. An empty
    // `pop` ends it.
    std::thread([process] {
        while (auto job = process->m_writes.pop()) (*job)();
    }).detach();
    return process;
}

ClaudeCodeProcess::~ClaudeCodeProcess() {
    if (m_stdin >= 0) ::close(m_stdin);
}

// Bytes after the last line break wait in `pending` for the next read: "ab\ncd" followed by "e\n"
// delivers "ab" and "cde". Reading ends at the end of the pipe, on an error, or when the output
// stays quiet after the reap.
void ClaudeCodeProcess::readOutput(int fd) {
    std::vector<char> buffer(kReadSize);
    std::string pending;
    bool dropping = false;
    bool abandoned = false;  // the reader went away: keep draining the pipe, deliver nothing
    std::optional<Clock::time_point> quietSince;
    bool reaped = false;
    // The lines of one read go to the reader together: one lock and one wake-up per read.
    std::vector<std::pair<std::string, std::size_t>> batch;
    auto deliver = [&](std::string line) {
        if (abandoned) return;
        // The weight is the line's size as read, with its line break, and is taken before any
        // repair can change the length.
        std::size_t weight = line.size() + 1;
        batch.emplace_back(asText(std::move(line)), weight);
    };
    auto flush = [&] {
        if (!batch.empty() && !abandoned && !m_lines->pushAll(std::move(batch))) abandoned = true;
        batch.clear();
    };
    while (true) {
        // Waiting for room before reading lets the pipe fill when the reader is slow, so the child
        // is held back instead of memory growing.
        if (!abandoned && !m_lines->waitForRoom(kLinesRoom)) abandoned = true;
        // Until the leader is reaped only output or the reap wakes this thread; after it, a quiet
        // spell of kQuietSpell starts the clock of kQuietAfterReap, and the first quiet spell that
        // ends past that clock ends the reading.
        int timeout = m_reapWake ? -1 : int(kQuietSpell.count());
        if (reaped) {
            auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(kQuietSpell);
            if (quietSince) {
                auto left = std::chrono::ceil<std::chrono::milliseconds>(*quietSince + kQuietAfterReap -
                                                                         Clock::now());
                // The wait is the longer of one quiet spell and what is left on the clock: 500
                // milliseconds after it started, 1500 are left and are used. Rounding up avoids
                // waking just short of the mark.
                wait = std::max(wait, left);
            }
            timeout = int(wait.count());
        }
        // `poll` skips a negative descriptor, so the wake-up file is left out once the reap is
        // known.
        pollfd p[2] = {{fd, POLLIN, 0}, {reaped ? -1 : m_reapWake.get(), POLLIN, 0}};
        int ready = ::poll(p, 2, timeout);
        if (ready < 0 && errno == EINTR) continue;
        if (ready > 0 && p[1].revents != 0) {
            std::uint64_t ignored = 0;
            (void)!::read(m_reapWake.get(), &ignored, sizeof ignored);
            reaped = true;
            // Only the reap was announced; reading the pipe now could block with nothing in it.
            if (p[0].revents == 0) continue;
        }
        if (ready == 0) {
            if (!reaped) {
                // Without a wake-up file the reap is looked for at each quiet spell.
                std::lock_guard lock(m_mutex);
                reaped = m_reaped.has_value();
                if (!reaped) continue;
            }
            // The clock starts at the first quiet spell and later output does not restart it. In
            // full silence reading therefore ends about 2.2 seconds after the reap.
            if (!quietSince) {
                quietSince = Clock::now();
            } else if (Clock::now() - *quietSince >= kQuietAfterReap) {
                break;
            }
            continue;
        }
        ssize_t n = ::read(fd, buffer.data(), buffer.size());
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (n <= 0) break;
        std::string_view chunk(buffer.data(), std::size_t(n));
        std::size_t start = 0;
        // When a too long line is being dropped, its line break only ends the dropping; the text
        // after it is treated normally again.
        for (std::size_t feed; (feed = chunk.find('\n', start)) != std::string_view::npos; start = feed + 1) {
            if (dropping) {
                dropping = false;
            } else {
                pending.append(chunk.substr(start, feed - start));
                deliver(std::move(pending));
            }
            pending.clear();
        }
        if (!dropping) {
            pending.append(chunk.substr(start));
            // Tested on the unfinished rest after each read. The notice takes the line's place at
            // once, the memory is given back, and the remainder is skipped up to its line break.
            if (pending.size() > kMaxLine) {
                deliver(kDroppedNotice);
                pending.clear();
                pending.shrink_to_fit();
                dropping = true;
            }
        }
        flush();
    }
    // Output that ends without a line break still yields its last line, unless that line is being
    // dropped.
    if (!pending.empty() && !dropping) deliver(std::move(pending));
    flush();
    ::close(fd);
    {
        // The error reader gets a short time to finish, so that a failure's last words are kept.
        std::unique_lock lock(m_mutex);
        m_changed.wait_for(lock, kErrorsFinish, [&] { return m_stderrDone; });
        m_drained = true;
        finishIfDone(lock);
    }
    m_lines->finish();
}

// Keeps just the last `kErrorTail` bytes by cutting from the front after each read, so long error
// output cannot grow the memory.
void ClaudeCodeProcess::readErrors(int fd) {
    char buffer[kErrorTail];
    while (true) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        std::lock_guard lock(m_mutex);
        m_stderrTail.append(buffer, std::size_t(n));
        if (m_stderrTail.size() > kErrorTail) m_stderrTail.erase(0, m_stderrTail.size() - kErrorTail);
    }
    ::close(fd);
    {
        std::lock_guard lock(m_mutex);
        // Ends the short wait in `readOutput`, which holds back the exit status for these last
        // words.
        m_stderrDone = true;
    }
    m_changed.notify_all();
}

// Refreshes the tree every half second while the leader lives, because `signal` falls back on the
// last recorded tree after the reap. The wait gives up the lock, and the reap ends it early.
void ClaudeCodeProcess::watchTree() {
    std::unique_lock lock(m_mutex);
    while (!m_reaped) {
        m_tree.refresh(m_pid);
        m_changed.wait_for(lock, std::chrono::milliseconds(500), [&] { return m_reaped.has_value(); });
    }
}

// The order is the contract: the input is closed and SIGTERM sent first, then the reap is
// published and the output reader woken, and after a pause SIGKILL goes to whatever remains.
void ClaudeCodeProcess::waitLeader() {
    const int status = m_child->wait();
    closeInput();
    signal(SIGTERM);  // before `reaped` is set, so the tree is refreshed once more
    {
        std::lock_guard lock(m_mutex);
        m_reaped = status;
    }
    m_changed.notify_all();
    const std::uint64_t one = 1;
    // Written after `m_reaped` is set; this is what gets `readOutput` out of a `poll` without a
    // time limit.
    if (m_reapWake) (void)!::write(m_reapWake.get(), &one, sizeof one);
    // From here on `push` is refused and `write` answers false.
    m_writes.close();
    std::this_thread::sleep_for(kSweepAfterReap);
    signal(SIGKILL);
    std::unique_lock lock(m_mutex);
    // Set even if `readOutput` is still waiting for room, so a reader that stopped taking lines
    // cannot hold back the exit status.
    m_drained = true;
    m_swept = true;
    finishIfDone(lock);
}

// Called from two threads, and the test of `m_exit` lets only one call publish. The waiters are
// taken out and completed without the lock, since their code may call back into this object. The
// lock is held again on return, as the callers expect.
void ClaudeCodeProcess::finishIfDone(std::unique_lock<std::mutex>& lock) {
    if (m_exit || !m_reaped || !m_drained || !m_swept) return;
    m_exit = m_reaped;
    int status = *m_exit;
    auto waiters = std::move(m_exitWaiters);
    m_exitWaiters.clear();
    lock.unlock();
    m_changed.notify_all();
    for (auto& waiter : waiters) waiter->complete(status);
    lock.lock();
}

// Reaches processes in four ways: the child itself, the recorded tree, those carrying the run's
// tag, and those the sweep finds. The tree is copied under the lock, so the searches and signals
// do not hold up other threads.
void ClaudeCodeProcess::signal(int signo) {
    ProcessTree::Seen tree;
    {
        std::lock_guard lock(m_mutex);
        // After the reap the leader's id may belong to another process, so the last recorded tree
        // is used as it is.
        if (!m_exit && !m_reaped) m_tree.refresh(m_pid);
        tree = m_tree;
    }
    m_child->signal(signo);
    tree.signal(signo);
    for (const auto& found : ProcessTree::tagged(m_tag, m_born))
        ProcessTree::signalIfSame(found.pid, found.startTicks, signo);
    if (m_sweep) {
        for (pid_t id : ProcessTree::swept(*m_sweep)) {
            if (id == m_pid) continue;
            auto facts = ProcessTree::facts(id);
            // Processes older than the run are left alone. The start time is in whole seconds and
            // taken after the start, hence one second of slack: a run born at 1000 accepts 999 and
            // later.
            if (facts && facts->startSeconds() >= m_born - 1)
                ProcessTree::signalIfSame(id, facts->startTicks, signo);
        }
    }
}

// `signal` searches processes and can take a while, so it runs on another thread while the
// coroutine waits. `self` keeps the object alive until then.
asio::awaitable<void> ClaudeCodeProcess::signalAway(int signo) {
    auto self = shared_from_this();
    const std::function<bool()> job = [self, signo] {
        self->signal(signo);
        return true;
    };
    co_await onOwnThread<bool>(job);
}

bool ClaudeCodeProcess::writeNow(const std::string& bytes) {
    int copy = -1;
    {
        std::lock_guard lock(m_mutex);
        if (m_stdin < 0) return false;
        // Writes through a duplicate, so `closeInput` can close the original in the middle of a
        // blocked write without the number being reused under it. The child sees the end of its
        // input only when the duplicate is closed too.
        copy = ::fcntl(m_stdin, F_DUPFD_CLOEXEC, 0);
    }
    if (copy < 0) return false;
    bool ok = writeAll(copy, bytes).isOk();
    ::close(copy);
    return ok;
}

asio::awaitable<bool> ClaudeCodeProcess::write(const std::string& bytes) {
    // The line is copied here, before anything is queued, so `bytes` need not outlive the call.
    std::string line = bytes + '\n';
    auto self = shared_from_this();
    return asio::async_initiate<decltype(asio::use_awaitable), void(bool)>(
        [self, line = std::move(line)](auto handler) mutable {
            auto waiter =
                std::make_shared<detail::HandlerWaiter<bool, decltype(handler)>>(std::move(handler));
            bool queued = self->m_writes.push(
                [self, waiter, line = std::move(line)] { waiter->complete(self->writeNow(line)); });
            // The queue is closed after the reap; completing here keeps the caller from waiting
            // for a job that will not run.
            if (!queued) waiter->complete(false);
        },
        asio::use_awaitable);
}

asio::awaitable<int> ClaudeCodeProcess::exitStatus() {
    auto self = shared_from_this();
    return asio::async_initiate<decltype(asio::use_awaitable), void(int)>(
        [self](auto handler) {
            // Looking at `m_exit` and storing the waiter happen under one lock, the one
            // `finishIfDone` holds when it publishes, so an exit in between cannot be missed.
            std::unique_lock lock(self->m_mutex);
            if (self->m_exit) {
                int status = *self->m_exit;
                lock.unlock();
                detail::HandlerWaiter<int, decltype(handler)>(std::move(handler)).complete(status);
                return;
            }
            self->m_exitWaiters.push_back(
                std::make_unique<detail::HandlerWaiter<int, decltype(handler)>>(std::move(handler)));
        },
        asio::use_awaitable);
}

// Blocks the calling thread until the status is published, not merely until the leader is reaped.
// A timeout gives nothing.
std::optional<int> ClaudeCodeProcess::waitExit(std::chrono::milliseconds timeout) {
    std::unique_lock lock(m_mutex);
    m_changed.wait_for(lock, timeout, [&] { return m_exit.has_value(); });
    return m_exit;
}

// Known before the exit status, which also waits for the pause and the final SIGKILL.
std::optional<int> ClaudeCodeProcess::reaped() const {
    std::lock_guard lock(m_mutex);
    return m_reaped;
}

// The descriptor is swapped for -1 under the lock, so exactly one caller closes it and repeated
// calls do nothing.
void ClaudeCodeProcess::closeInput() {
    int fd = -1;
    {
        std::lock_guard lock(m_mutex);
        fd = m_stdin;
        m_stdin = -1;
    }
    if (fd >= 0) ::close(fd);
}

std::string ClaudeCodeProcess::errorTail() const {
    std::lock_guard lock(m_mutex);
    // The tail is cut by bytes and may begin inside a character, so it is repaired on the way out.
    return repairUtf8(m_stderrTail);
}

}  // namespace velmor
