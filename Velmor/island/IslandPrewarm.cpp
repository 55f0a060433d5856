/*
 * Climbs the stages on a chain of one-shot timers, each step booking the next, so one ticket is
 * enough to cancel the whole climb.
 */
#include "Velmor/island/IslandPrewarm.h"

namespace velmor {

IslandPrewarm::IslandPrewarm(Clock& clock, QObject* parent) : QObject(parent), m_clock(clock) {}

IslandPrewarm::~IslandPrewarm() {
    m_clock.cancel(m_ticket);
}

void IslandPrewarm::start(double after) {
    m_clock.cancel(m_ticket);
    m_ticket = m_clock.callAfter(after, [this] { step(1); });
}

void IslandPrewarm::step(int n) {
    m_ticket = 0;
    // After a second start the steps run again from 1, but stages already reached emit nothing.
    if (m_stage < n) {
        m_stage = n;
        emit stageChanged(n);
    }
    if (n < 3) {
        m_ticket = m_clock.callAfter(0.35, [this, n] { step(n + 1); });
    }
}

}  // namespace velmor
