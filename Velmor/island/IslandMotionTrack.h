#pragma once
// One animated number of the island (an opacity or a scale): from what is visible now to a target
// along a curve, optionally after a delay during which it holds its start value. Pure over the
// time it is given, so a change in the middle of a motion continues from what is on screen.

#include "Velmor/island/IslandMotion.h"

namespace velmor {

class IslandMotionTrack {
public:
    explicit IslandMotionTrack(double value = 0) : m_from(value), m_to(value) {}

    // Heads for `target`; not animated (or already there): jumps at once.
    void set(double target, const IslandMotion::Curve& curve, double delay, bool animated, double now);
    void jump(double target) { set(target, {}, 0, false, 0); }

    double value(double now) const;
    double target() const { return m_to; }
    bool running(double now) const;

private:
    double m_from;
    double m_to;
    IslandMotion::Curve m_curve;
    double m_start = 0;
    double m_delay = 0;
};

}  // namespace velmor
