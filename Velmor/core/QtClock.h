#pragma once
// The clock on the Qt main event loop: a monotonic QElapsedTimer and precise single-shot QTimers.
// No timer exists while nothing is scheduled, so an idle app causes no wake-ups.

#include <QElapsedTimer>
#include <QObject>
#include <unordered_map>

#include "Velmor/core/Clock.h"

class QTimer;

namespace velmor {

class QtClock final : public Clock {
public:
    QtClock();
    ~QtClock() override;

    double now() const override;
    Ticket callAfter(double seconds, std::function<void()> work) override;
    void cancel(Ticket ticket) override;

private:
    QElapsedTimer m_elapsed;
    Ticket m_next = 1;
    std::unordered_map<Ticket, QTimer*> m_timers;
};

}  // namespace velmor
