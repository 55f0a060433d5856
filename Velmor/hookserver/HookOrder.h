#pragma once
// Puts the hook server's hand-overs back into accept order on the main thread. A number that does
// not arrive is skipped after a gap of 2 s without progress; a job that turns up after its number
// was skipped runs at once. A job may be empty: its number was consumed elsewhere (a card run
// ahead, an event dropped under load) and only moves the order on. Main thread only.

#include <QObject>
#include <QTimer>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace velmor {

class HookOrder : public QObject {
    Q_OBJECT
public:
    using Job = std::function<void()>;
    // A job and whether it still runs when the application quits before its turn came (an
    // ordinary event does; a request or question that would wait for the person does not).
    struct Handed {
        std::uint64_t seq = 0;
        Job job;
        bool runsAtQuit = true;
        std::string session;  // the session the message names, for a card that runs ahead
    };

    explicit HookOrder(std::chrono::milliseconds gap, QObject* parent = nullptr);

    // Stores the job under its number, runs what is ready and arms the gap check.
    void deliver(std::uint64_t seq, Job job, bool runsAtQuit = true);
    // The same for several jobs at once: they are all stored before any runs.
    void deliver(std::vector<Handed>&& batch);
    void runReady();
    void armGap();
    // At quit: takes every job still waiting together with `handed` (not run yet), in number
    // order, and drops the ones that do not run at quit. The gap check stops.
    std::vector<Job> takeForQuit(std::vector<Handed>&& handed = {});
    // A card that runs ahead of the order first runs what its own session sent before it: takes
    // those waiting jobs (numbers below `seq`, by number) and leaves their numbers consumed.
    std::vector<Handed> takeBefore(std::uint64_t seq, const std::string& session);

    std::uint64_t next() const { return m_next; }
    std::size_t waitingCount() const { return m_waiting.size(); }

private:
    struct Waiting {
        Job job;
        bool runsAtQuit = true;
        std::string session;
    };

    std::chrono::milliseconds m_gap;
    std::uint64_t m_next = 0;
    std::map<std::uint64_t, Waiting> m_waiting;
    // One gap check at a time: a later check armed without progress in between could only act
    // after this one, which would already have acted.
    QTimer m_gapTimer;
    std::uint64_t m_gapFor = 0;
};

}  // namespace velmor
