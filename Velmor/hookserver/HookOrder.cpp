#include "Velmor/hookserver/HookOrder.h"

#include <QTimer>
#include <vector>

namespace velmor {

void HookOrder::deliver(std::uint64_t seq, Job job) {
    m_waiting[seq] = std::move(job);
    runReady();
    armGap();
}

void HookOrder::runReady() {
    // Late arrivals whose number was already skipped run first, in number order.
    std::vector<Job> late;
    while (!m_waiting.empty() && m_waiting.begin()->first < m_next) {
        late.push_back(std::move(m_waiting.begin()->second));
        m_waiting.erase(m_waiting.begin());
    }
    for (Job& job : late) job();
    while (true) {
        auto it = m_waiting.find(m_next);
        if (it == m_waiting.end()) break;
        Job job = std::move(it->second);
        m_waiting.erase(it);
        ++m_next;
        job();
    }
}

void HookOrder::armGap() {
    if (m_waiting.empty()) return;
    const std::uint64_t remembered = m_next;
    QTimer::singleShot(m_gap, this, [this, remembered] {
        if (m_waiting.empty() || m_next != remembered) return;
        ++m_next;
        runReady();
        armGap();
    });
}

}  // namespace velmor
