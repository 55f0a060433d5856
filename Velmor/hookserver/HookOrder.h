#pragma once
// Puts the hook server's hand-overs back into accept order on the main thread. A number that does
// not arrive is skipped after a gap of 2 s without progress; a job that turns up after its number
// was skipped runs at once. Main thread only.

#include <QObject>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>

namespace velmor {

class HookOrder : public QObject {
    Q_OBJECT
public:
    using Job = std::function<void()>;

    explicit HookOrder(std::chrono::milliseconds gap, QObject* parent = nullptr)
        : QObject(parent), m_gap(gap) {}

    // Stores the job under its number, runs what is ready and arms the gap check.
    void deliver(std::uint64_t seq, Job job);
    void runReady();
    void armGap();

    std::uint64_t next() const { return m_next; }
    std::size_t waitingCount() const { return m_waiting.size(); }

private:
    std::chrono::milliseconds m_gap;
    std::uint64_t m_next = 0;
    std::map<std::uint64_t, Job> m_waiting;
};

}  // namespace velmor
