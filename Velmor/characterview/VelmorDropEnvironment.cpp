/*
 * Announces each new reduce-motion source to the views, and lends out a clock: the one set, else
 * its own.
 */
#include "Velmor/characterview/VelmorDropEnvironment.h"

#include "Velmor/core/QtClock.h"

namespace velmor {

VelmorDropEnvironment::VelmorDropEnvironment(QObject* parent) : QObject(parent) {}

VelmorDropEnvironment::~VelmorDropEnvironment() = default;

void VelmorDropEnvironment::setReduceMotion(std::function<bool()> source) {
    m_reduceMotion = std::move(source);
    emit changed();
}

Clock& VelmorDropEnvironment::clock() const {
    if (m_clock) return *m_clock;
    // Made on first need and never replaced, so references already handed out stay valid after a
    // later setClock().
    if (!m_fallback) const_cast<VelmorDropEnvironment*>(this)->m_fallback = std::make_unique<QtClock>();
    return *m_fallback;
}

}  // namespace velmor
