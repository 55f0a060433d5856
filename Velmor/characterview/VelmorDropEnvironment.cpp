#include "Velmor/characterview/VelmorDropEnvironment.h"

#include "Velmor/core/QtClock.h"

namespace velmor {

VelmorDropEnvironment& VelmorDropEnvironment::shared() {
    static VelmorDropEnvironment environment;
    return environment;
}

void VelmorDropEnvironment::setReduceMotion(std::function<bool()> source) {
    m_reduceMotion = std::move(source);
    emit changed();
}

const Clock& VelmorDropEnvironment::clock() const {
    if (m_clock) return *m_clock;
    static QtClock fallback;
    return fallback;
}

}  // namespace velmor
