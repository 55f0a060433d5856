#pragma once
// A manual clock for tests and benchmarks: time moves only through advance(), which runs
// every timer that falls due, in deadline order (ties in scheduling order), at its own time, or
// jump(), which runs them all late.

#include <algorithm>
#include <cmath>
#include <map>
#include <utility>

#include "Velmor/core/Clock.h"

namespace velmor {

class FakeClock final : public Clock {
public:
    double now() const override { return m_now; }

    Ticket callAfter(double seconds, std::function<void()> work) override {
        const Ticket ticket = m_next++;
        m_due.emplace(std::make_pair(m_now + (seconds > 0 ? seconds : 0), ticket), std::move(work));
        return ticket;
    }

    void cancel(Ticket ticket) override {
        for (auto it = m_due.begin(); it != m_due.end(); ++it) {
            if (it->first.second == ticket) {
                m_due.erase(it);
                return;
            }
        }
    }

    // Whether a timer falls due at `when`: lets a test wait until work on another turn has set it.
    bool hasTimerDueAt(double when) const {
        return std::any_of(m_due.begin(), m_due.end(),
                           [when](const auto& due) { return std::abs(due.first.first - when) < 1e-9; });
    }

    void advance(double seconds) {
        const double end = m_now + seconds;
        while (!m_due.empty() && m_due.begin()->first.first <= end + 1e-9) {
            auto first = m_due.begin();
            m_now = std::max(m_now, first->first.first);
            auto work = std::move(first->second);
            m_due.erase(first);
            work();
        }
        m_now = end;
    }

    // Time moves on while nothing runs, then every timer due fires at once, late: what an app the
    // machine did not run (loaded, or stopped) finds when it runs again.
    void jump(double seconds) {
        m_now += seconds;
        advance(0);
    }

    std::size_t pending() const { return m_due.size(); }

private:
    double m_now = 1000.0;
    Ticket m_next = 1;
    std::map<std::pair<double, Ticket>, std::function<void()>> m_due;
};

}  // namespace velmor
