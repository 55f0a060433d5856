#pragma once
// The application's hook socket server. One accept thread takes the relay's connections on
// "velmor.sock" (peer uid checked), a pool of reader threads reads each connection's single JSON
// line (at most 32 at once, 5 s from accept, 1 MiB), and every message reaches the main thread in
// accept order, handed over in batches. A permission request or a question does not wait for
// that: it runs at once, after only its own session's earlier events (HookBacklog), however long
// the backlog of plain events; that backlog is bounded, folding a session's older events away
// under load. There, permission requests wait in a queue of at most 5 with their connections
// open, one AskUserQuestion waits likewise, and every other event goes to the board.
//
// Threads: start() and stop() on the main thread; everything below "Main thread only" is touched
// only there. The accept and reader threads reach the main thread through queued calls.
//
// Waits nest inside the relay's and Claude Code's own: a request is dropped 115 s and a question
// 120 s after its connection was accepted, before the relay gives up (118 s and 125 s after it
// sent) and before Claude Code's hook limit (120 s and 130 s).

#include <sys/types.h>
#include <QObject>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "Velmor/board/AskQuestion.h"
#include "Velmor/board/ClaudeHost.h"
#include "Velmor/core/Clock.h"
#include "Velmor/hookserver/ApprovalQueue.h"
#include "Velmor/hookserver/HookBacklog.h"
#include "Velmor/hookserver/HookOrder.h"
#include "Velmor/hookserver/WaitingConnection.h"
#include "shared/files/UniqueFd.h"
#include "shared/hook/HookAnswer.h"
#include "shared/hook/HookEvent.h"
#include "shared/link/UnixListener.h"

namespace velmor {

class VelmorBoard;

class VelmorHook : public QObject {
    Q_OBJECT
public:
    using Clock = std::chrono::steady_clock;

    struct Options {
        std::string socketPath;
        std::chrono::milliseconds readDeadline{5000};
        std::chrono::milliseconds gap{2000};
        std::chrono::milliseconds permissionWait{115000};
        std::chrono::milliseconds questionWait{120000};
        std::chrono::milliseconds probeInterval{30000};
        // Events dropped under load are counted in the log once per this period, not one by one.
        std::chrono::milliseconds dropLogPeriod{30000};
        int maxReaders = 32;
        int backlog = 32;
        std::size_t maxQueued = 5;
        // One relay process sends one message; a process holding more connections or requests
        // than this is closed, so it cannot crowd the real sessions out.
        int maxReadersPerPeer = 4;
        std::size_t maxQueuedPerPeer = 2;
        // Runs the permission and question waits; a QtClock of the server's own when null.
        velmor::Clock* timers = nullptr;
    };

    // Counters for tests and benchmarks; any thread may read them.
    struct Stats {
        std::atomic<std::uint64_t> accepted{0};         // got a sequence number
        std::atomic<std::uint64_t> refusedBusy{0};      // closed: all readers busy
        std::atomic<std::uint64_t> refusedPeer{0};      // closed: another user
        std::atomic<std::uint64_t> refusedCrowding{0};  // closed: its process holds its share
        std::atomic<std::uint64_t> badMessages{0};
        std::atomic<std::uint64_t> faultyMessages{0};  // read, with members missing or of the wrong type
        std::atomic<std::uint64_t> recorded{0};        // events handed to the board
        std::atomic<std::uint64_t> permissionsSeen{0};
        std::atomic<std::uint64_t> questionsSeen{0};
        std::atomic<std::uint64_t> dropped{0};        // from the application's own sessions
        std::atomic<std::uint64_t> queued{0};         // permission requests queued
        std::atomic<std::uint64_t> requestsEnded{0};  // queued requests that ended, any way
        std::atomic<std::uint64_t> questionsOpened{0};
        std::atomic<std::uint64_t> questionsEnded{0};
        std::atomic<std::uint64_t> folded{0};  // plain events dropped while the main thread was behind
    };

    // The notes of requests that ended without an answer from anyone.
    static constexpr const char* kSessionEndedNote = "This session ended before your answer.";
    static constexpr const char* kAskingInTerminal = "Claude Code is asking in its terminal now.";

    VelmorHook(VelmorBoard& board, Options options, QObject* parent = nullptr);
    ~VelmorHook() override;

    // Starts the accept thread; once.
    void start();
    // Stops accepting, waits for the readers and closes every waiting connection. The application
    // never calls it (the server lives as long as the process); tests and benchmarks do.
    void stop();
    bool listening() const;
    // At quit: removes the socket file only when it is still the one this process bound.
    void removeSocketIfOurs();
    // The application's quit: removes the socket file as above, stops reading, applies the events
    // that were read but not yet applied without waking the board's observers (so a session that
    // ended still reaches the session log), and closes every waiting request and question so that
    // Claude Code asks in its terminal.
    void quit();
    const std::string& socketPath() const { return m_options.socketPath; }
    const Stats& stats() const { return m_stats; }
    // Waits until no connection is being read (tests).
    void waitForReaders();

    // Main thread only: the cards' actions.
    void decide(HookAnswer answer, const std::string& id);
    void answer(const AskSelections& selections);
    void closeQuestion(const std::optional<std::string>& answer);

    // Main thread only: the handlers, in accept order.
    void permission(std::shared_ptr<WaitingConnection> conn, const HookEvent& event,
                    Clock::time_point accepted, pid_t peer = 0);
    void question(std::shared_ptr<WaitingConnection> conn, const HookEvent& event,
                  Clock::time_point accepted);
    void event(const HookEvent& event);

    const ApprovalQueue& approvals() const { return m_approvals; }
    bool questionOpen() const { return m_questionConn != nullptr; }

    static std::string inputKey(const nlohmann::json& toolInput);
    static std::string folder(const HookEvent& event);

    // Called after each event reached the board (benchmarks).
    void setEventObserver(std::function<void(const HookEvent&)> observer) {
        m_observer = std::move(observer);
    }

private:
    void serverThread();
    void handleClient(UniqueFd fd, std::uint64_t seq, Clock::time_point accepted, pid_t peer);
    void readerThread();
    void deliver(HookBacklog::Item item);
    // Main thread: runs the cards handed over, then hands a batch of the rest to the order.
    void takeHandoffs();
    // Main thread: one log line per period for the events dropped in it.
    void noteDropped(std::uint64_t n);
    bool waitOrStop(std::chrono::milliseconds d);

    void removeApproval(const std::string& id, const std::optional<std::string>& answer,
                        const std::optional<std::string>& note);
    void showHead();
    // A waiting relay went away: `remove` takes the request or question off with the note of why
    // (none for a plain close), then the session's row follows.
    void relayEnded(WaitingConnection::End end, const std::string& session,
                    const std::function<void(const std::optional<std::string>&)>& remove);
    // "Answered in " and the terminal of a session with the same host.
    std::string handledNote(const std::optional<ClaudeHost>& host) const;
    static std::chrono::milliseconds remaining(Clock::time_point accepted, std::chrono::milliseconds wait);
    // Runs `work` after `delay` on the server's timers while the server lives.
    void later(std::chrono::milliseconds delay, std::function<void()> work);

    VelmorBoard& m_board;
    const Options m_options;
    Stats m_stats;
    std::unique_ptr<velmor::Clock> m_ownTimers;
    velmor::Clock& m_timers;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);

    // Shared with the accept and reader threads; guarded by m_lock.
    mutable std::mutex m_lock;
    std::condition_variable m_changed;
    int m_connectionCount = 0;
    bool m_listening = false;
    bool m_stopping = false;
    std::unique_ptr<UnixListener> m_listener;
    // Accepted connections waiting for a reader, and the pool that reads them. A reader thread is
    // started only when none is free, so the pool never holds more than maxReaders.
    struct Accepted {
        UniqueFd fd;
        std::uint64_t seq = 0;
        Clock::time_point at;
        pid_t peer = 0;
    };
    // Connections accepted and not yet read, by connecting process.
    std::map<pid_t, int> m_peerConnections;
    std::deque<Accepted> m_toRead;
    std::condition_variable m_readable;
    std::vector<std::thread> m_readers;
    int m_freeReaders = 0;
    // Descriptors being read, so that stop() can end a read that waits on a silent relay.
    std::set<int> m_reading;

    // What the readers handed over and the main thread has not taken yet; one queued call at a
    // time takes it, so a burst costs the main thread one call per batch, not one per event.
    std::mutex m_handoffLock;
    HookBacklog m_handoff;
    bool m_handoffPosted = false;

    // Only touched by the accept thread.
    std::uint64_t m_accepted = 0;
    std::thread m_serverThread;

    // Main thread only.
    HookOrder m_order;
    ApprovalQueue m_approvals;
    std::map<std::string, std::shared_ptr<WaitingConnection>> m_approvalConns;
    std::shared_ptr<WaitingConnection> m_questionConn;
    std::optional<std::string> m_questionId;
    std::string m_questionSession;
    std::function<void(const HookEvent&)> m_observer;
    std::uint64_t m_droppedUnlogged = 0;
    bool m_dropLogArmed = false;
    bool m_cardGapArmed = false;
};

// The application's start-up step: makes the private runtime folder the socket lives in, then
// starts `hook`; a folder that is not private leaves it not listening.
void startHookServer(VelmorHook& hook);

}  // namespace velmor
