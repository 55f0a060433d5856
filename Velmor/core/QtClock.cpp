/*
 * Keeps one single-shot QTimer per pending ticket in a map; firing or cancelling removes the
 * entry, and destruction deletes the rest without running their work.
 */
#include "Velmor/core/QtClock.h"

#include <QTimer>
#include <algorithm>
#include <cmath>

namespace velmor {

QtClock::QtClock() {
    m_elapsed.start();
}

QtClock::~QtClock() {
    for (auto& [ticket, timer] : m_timers) {
        delete timer;
    }
}

double QtClock::now() const {
    return static_cast<double>(m_elapsed.nsecsElapsed()) / 1e9;
}

Clock::Ticket QtClock::callAfter(double seconds, std::function<void()> work) {
    const Ticket ticket = m_next++;
    auto* timer = new QTimer();
    timer->setSingleShot(true);
    timer->setTimerType(Qt::PreciseTimer);
    // Rounding up keeps a short delay from becoming zero: 0.0004 s gives 1 ms, and a negative
    // delay gives 0.
    const double ms = std::max(0.0, std::ceil(seconds * 1000.0));
    timer->setInterval(static_cast<int>(std::min(ms, 2.0e9)));
    QObject::connect(timer, &QTimer::timeout, timer, [this, ticket, work = std::move(work)]() {
        auto found = m_timers.find(ticket);
        if (found == m_timers.end()) {
            return;
        }
        QTimer* done = found->second;
        // Removed before the work runs, so cancelling its own ticket from there does nothing;
        // deletion is deferred because this lambda belongs to the timer.
        m_timers.erase(found);
        done->deleteLater();
        work();
    });
    m_timers.emplace(ticket, timer);
    timer->start();
    return ticket;
}

void QtClock::cancel(Ticket ticket) {
    auto found = m_timers.find(ticket);
    if (found == m_timers.end()) {
        return;
    }
    found->second->stop();
    found->second->deleteLater();
    m_timers.erase(found);
}

}  // namespace velmor
