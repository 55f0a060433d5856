/*
 * Spaces out queued work by booking each step a time slot and starting a single-shot timer for it.
 */
#include "Velmor/sheet/VelmorAfterMotion.h"

#include <QPointer>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cmath>

namespace velmor {

VelmorAfterMotion::VelmorAfterMotion(std::function<double()> clock, QObject* parent)
    : QObject(parent), m_clock(std::move(clock)) {}

double VelmorAfterMotion::now() const {
    if (m_clock) {
        return m_clock();
    }
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

// Two calls at 10.0 s return 0.45 and about 0.467, as the first moves m_next to 10.467.
double VelmorAfterMotion::book() {
    const double at = now();
    const double target = std::max(m_next, at + kSettle);
    m_next = target + kFrame;
    return target - at;
}

void VelmorAfterMotion::run(std::function<void()> work) {
    const double delay = book();
    // Rounded up to whole milliseconds, so the timer is not set shorter than the booked delay.
    QTimer::singleShot(static_cast<int>(std::ceil(delay * 1000)), this, std::move(work));
}

}  // namespace velmor
