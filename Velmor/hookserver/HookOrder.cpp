/*
 * Keeps jobs in a map by number and runs the consecutive ones from m_next on. Both deliver()
 * overloads store first, then call runReady() and last armGap(), so the timer is set for the
 * number still missing after the run. takeBefore() and takeForQuit() hand jobs back to the caller
 * instead of running them.
 */
#include "Velmor/hookserver/HookOrder.h"

namespace velmor {

HookOrder::HookOrder(std::chrono::milliseconds gap, QObject* parent) : QObject(parent), m_gap(gap) {
    m_gapTimer.setSingleShot(true);
    m_gapTimer.setTimerType(Qt::PreciseTimer);
    connect(&m_gapTimer, &QTimer::timeout, this, [this] {
        // Does nothing if the awaited number came meanwhile. Otherwise one number is given up per
        // gap: with 7 waiting and m_next at 5, the first timeout moves on to 6 and arms again, the
        // second reaches 7 and runs it.
        if (m_waiting.empty() || m_next != m_gapFor) return;
        ++m_next;
        runReady();
        armGap();
    });
}

void HookOrder::deliver(std::uint64_t seq, Job job, bool runsAtQuit) {
    m_waiting[seq] = Waiting{std::move(job), runsAtQuit, {}};
    runReady();
    armGap();
}

void HookOrder::deliver(std::vector<Handed>&& batch) {
    for (Handed& h : batch) m_waiting[h.seq] = Waiting{std::move(h.job), h.runsAtQuit, std::move(h.session)};
    runReady();
    armGap();
}

void HookOrder::runReady() {
    // Late arrivals whose number was already skipped run first, in number order.
    std::vector<Job> late;
    while (!m_waiting.empty() && m_waiting.begin()->first < m_next) {
        late.push_back(std::move(m_waiting.begin()->second.job));
        m_waiting.erase(m_waiting.begin());
    }
    for (Job& job : late)
        if (job) job();
    while (true) {
        auto it = m_waiting.find(m_next);
        if (it == m_waiting.end()) break;
        // The entry is gone and m_next has moved on before the job runs, so a job that delivers
        // again finds the order consistent.
        Job job = std::move(it->second.job);
        m_waiting.erase(it);
        ++m_next;
        if (job) job();
    }
}

void HookOrder::armGap() {
    if (m_waiting.empty()) {
        m_gapTimer.stop();
        return;
    }
    // A check armed for this same number is already on its way and fires first.
    if (m_gapTimer.isActive() && m_gapFor == m_next) return;
    m_gapFor = m_next;
    m_gapTimer.start(m_gap);
}

std::vector<HookOrder::Job> HookOrder::takeForQuit(std::vector<Handed>&& handed) {
    m_gapTimer.stop();
    for (Handed& h : handed) m_waiting[h.seq] = Waiting{std::move(h.job), h.runsAtQuit, {}};
    std::vector<Job> out;
    for (auto& [seq, w] : m_waiting)
        if (w.runsAtQuit && w.job) out.push_back(std::move(w.job));
    m_waiting.clear();
    return out;
}

std::vector<HookOrder::Handed> HookOrder::takeBefore(std::uint64_t seq, const std::string& session) {
    std::vector<Handed> out;
    for (auto it = m_waiting.begin(); it != m_waiting.end() && it->first < seq; ++it) {
        Waiting& w = it->second;
        if (!w.job || w.session != session) continue;
        out.push_back(Handed{it->first, std::move(w.job), w.runsAtQuit, session});
        w.job = nullptr;
    }
    return out;
}

}  // namespace velmor
