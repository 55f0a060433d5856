#pragma once
// The agent session over one running Claude Code process in stream-json mode. One process serves
// any number of turns, one at a time: send() writes one user line, and the turn ends with Claude
// Code's "result" line. Output lines become the session's one event stream; each turn has a time
// limit on the boot-time clock; stop() closes stdin, sends SIGTERM to the whole run and SIGKILL 3 s
// later if it is still there; the process's end becomes a last `ended` event when a turn was
// still running. The cleanup action runs once, after the process has ended.
//
// Every operation runs on the session's strand; callers may be on any executor. While more than
// kEventsRoom events wait unread, the session stops taking output lines, so a stalled reader holds
// Claude Code back through its pipe rather than growing memory.

#include <asio/any_io_executor.hpp>
#include <asio/steady_timer.hpp>
#include <asio/strand.hpp>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "shared/agent/AgentSession.h"
#include "shared/agent/SessionID.h"
#include "shared/agent/TurnEnd.h"
#include "shared/concurrency/BootClock.h"
#include "shared/concurrency/BootSleep.h"
#include "velmor_helper/claude/ClaudeCodeEvents.h"
#include "velmor_helper/claude/ClaudeCodeLaunch.h"
#include "velmor_helper/claude/ClaudeCodeProcess.h"

namespace velmor {

class ClaudeCodeSession : public AgentSession, public std::enable_shared_from_this<ClaudeCodeSession> {
public:
    static constexpr std::size_t kMaxImageBytes = 5 * 1024 * 1024;
    static constexpr std::size_t kEventsRoom = 4096;
    static constexpr std::chrono::milliseconds kKillAfter{3000};

    // Starts the process; fails with its start error, and then the cleanup action does not run.
    static Result<std::shared_ptr<ClaudeCodeSession>> create(asio::any_io_executor executor,
                                                             const ClaudeCodeLaunch& launch,
                                                             std::chrono::milliseconds timeLimit,
                                                             std::function<void()> cleanup = {},
                                                             ClaudeCodeEvents::AddressFinder addresses = {});

    std::shared_ptr<AgentEventStream> events() const override { return m_events; }
    std::optional<std::chrono::steady_clock::time_point> upSince() const override;
    asio::awaitable<std::optional<AgentSeamError>> send(Turn turn) override;
    asio::awaitable<void> stop() override;

    const std::shared_ptr<ClaudeCodeProcess>& process() const { return m_process; }

    // The stream-json user line of a turn (without its line feed), or why it cannot be built.
    static std::variant<std::string, AgentSeamError> userLine(const Turn& turn);
    // The bytes of a regular, unlinked image file of 1 byte to 5 MiB, read in one go; else nothing.
    static std::optional<std::string> readImage(const std::string& path);
    // "exit N" or "signal N" for a raw wait status.
    static std::string describe(int status);

private:
    ClaudeCodeSession(asio::any_io_executor executor, std::shared_ptr<ClaudeCodeProcess> process,
                      std::chrono::milliseconds timeLimit, std::function<void()> cleanup,
                      ClaudeCodeEvents::AddressFinder addresses);

    static asio::awaitable<void> readAll(std::shared_ptr<ClaudeCodeSession> self);
    void read(const std::string& line);
    asio::awaitable<void> processEnded();
    asio::awaitable<void> end(TurnEnd::Reason reason);
    asio::awaitable<std::optional<AgentSeamError>> sendOnStrand(Turn turn);
    // A turn's time limit: one boot-clock alarm armed for its moment, rung when the turn ends first.
    struct TurnLimit {
        explicit TurnLimit(asio::any_io_executor executor) : alarm(std::move(executor)) {}
        BootAlarm alarm;
        bool cancelled = false;  // on the strand
    };
    void startTimer(std::int64_t turn);
    static asio::awaitable<void> limitTurn(std::shared_ptr<TurnLimit> limit, BootClock::duration after,
                                           std::weak_ptr<ClaudeCodeSession> weak, std::int64_t number);
    static asio::awaitable<void> escalate(std::shared_ptr<asio::steady_timer> timer,
                                          std::shared_ptr<ClaudeCodeProcess> process);
    void cancelTimer();
    std::string joinedText() const;
    // Events wait in m_outbox until the lines at hand are read, then go out together.
    void put(AgentEvent event) { m_outbox.emplace_back(std::move(event), 1); }
    void flushEvents() {
        if (!m_outbox.empty()) m_events->pushAll(std::move(m_outbox));
        m_outbox.clear();
    }

    // Constant after construction.
    asio::strand<asio::any_io_executor> m_strand;
    // Set once, off the reader's strand: read from the guard's strand.
    std::atomic<std::chrono::steady_clock::rep> m_upSince{0};
    void markUp();
    std::shared_ptr<AgentEventStream> m_events = std::make_shared<AgentEventStream>();
    std::shared_ptr<ClaudeCodeProcess> m_process;
    std::chrono::milliseconds m_timeLimit;
    std::function<void()> m_cleanup;
    ClaudeCodeEvents::AddressFinder m_addresses;

    // Only touched on m_strand.
    std::optional<SessionID> m_sessionID;
    std::int64_t m_turn = 0;
    bool m_running = false;
    bool m_liveSoFar = false;
    std::vector<std::string> m_fullText;
    std::optional<TurnEnd::Reason> m_stopReason;
    bool m_finished = false;
    std::shared_ptr<TurnLimit> m_timer;
    std::optional<std::string> m_startFailure;
    std::vector<std::pair<AgentEvent, std::size_t>> m_outbox;
};

}  // namespace velmor
