/*
 * set() fixes both ends, the curve and the start time; value() and running() then work from these
 * and the time passed in.
 */
#include "Velmor/island/IslandMotionTrack.h"

namespace velmor {

void IslandMotionTrack::set(double target, const IslandMotion::Curve& curve, double delay, bool animated,
                            double now) {
    // Must come before any member changes, as value() still needs the old motion to tell how far
    // it has got.
    const double current = value(now);
    m_to = target;
    m_start = now;
    if (!animated || current == target || curve.kind == IslandMotion::Curve::Kind::Step) {
        // With both ends equal, value() gives the target at whatever time it is asked.
        m_from = target;
        m_curve = {};
        m_delay = 0;
        return;
    }
    m_from = current;
    m_curve = curve;
    m_delay = delay;
}

double IslandMotionTrack::value(double now) const {
    if (m_curve.kind == IslandMotion::Curve::Kind::Step) {
        return m_to;
    }
    const double t = now - m_start - m_delay;
    if (t <= 0) {
        return m_from;
    }
    const double p = IslandMotion::progress(m_curve, t);
    return m_from + (m_to - m_from) * p;
}

bool IslandMotionTrack::running(double now) const {
    return m_curve.kind != IslandMotion::Curve::Kind::Step && now - m_start < m_delay + m_curve.duration;
}

}  // namespace velmor
