/*
 * Works out the island outline's shape for a given moment. curveFor() picks a curve for a kind of
 * motion, progress() turns the seconds since its start into a fraction, and the animator mixes two
 * shapes by that fraction. No clock is read and no timer runs here: the caller passes now, in
 * seconds and from the same clock for set(), visible() and running().
 */
#include "Velmor/island/IslandMotion.h"

#include <algorithm>
#include <cmath>

namespace velmor {
namespace IslandMotion {

namespace {

constexpr double kPi = 3.14159265358979323846;

double bezierAxis(double a, double b, double t) {
    // Cubic Bézier from 0 to 1 with control values a and b.
    const double u = 1 - t;
    return 3 * u * u * t * a + 3 * u * t * t * b + t * t * t;
}

// Halves the range 40 times to find the t whose horizontal value is x, then returns the vertical
// value there. This relies on the horizontal value never falling as t grows, which holds while x1
// and x2 lie within 0 to 1.
double bezier(const Curve& c, double x) {
    double lo = 0, hi = 1, t = x;
    for (int i = 0; i < 40; ++i) {
        t = (lo + hi) / 2;
        if (bezierAxis(c.x1, c.x2, t) < x) {
            lo = t;
        } else {
            hi = t;
        }
    }
    return bezierAxis(c.y1, c.y2, t);
}

}  // namespace

Curve spring(double response, double dampingFraction) {
    Curve c;
    c.kind = Curve::Kind::Spring;
    c.response = response;
    c.dampingFraction = dampingFraction;
    // Both arguments must be above zero, as they end up as divisors. The response is not the
    // running time: 0.5 and 0.72 give omega of about 12.57 and a duration of about 0.76 s.
    const double omega = 2 * kPi / response;
    // Settled once the envelope is below 0.1 %.
    c.duration = std::log(1000.0) / (dampingFraction * omega);
    return c;
}

Curve curveFor(IslandOutlineMotion motion, bool reduce) {
    Curve c;
    switch (motion) {
        case IslandOutlineMotion::None:
            // The default curve is a Step, for which progress() is 1 at any time.
            return c;
        case IslandOutlineMotion::Open:
            if (reduce) {
                c.kind = Curve::Kind::EaseOut;
                c.duration = 0.2;
                return c;
            }
            return spring(0.5, 0.72);
        case IslandOutlineMotion::Resize:
            if (reduce) {
                c.kind = Curve::Kind::EaseInOut;
                c.duration = 0.2;
                return c;
            }
            return spring(0.5, 0.72);
        case IslandOutlineMotion::Close:
            if (reduce) {
                c.kind = Curve::Kind::EaseIn;
                c.duration = 0.18;
                return c;
            }
            c.kind = Curve::Kind::Bezier;
            c.duration = 0.34;
            c.x1 = 0.45;
            c.y1 = 0;
            c.x2 = 0.2;
            c.y2 = 1;
            return c;
    }
    return c;
}

double progress(const Curve& c, double t) {
    // Ends on exactly 1, cutting off the spring's last faint swing, and keeps a zero duration away
    // from the division below.
    if (c.kind == Curve::Kind::Step || c.duration <= 0 || t >= c.duration) {
        return 1;
    }
    if (t <= 0) {
        return 0;
    }
    const double x = t / c.duration;
    switch (c.kind) {
        case Curve::Kind::Spring: {
            const double omega = 2 * kPi / c.response;
            const double zeta = c.dampingFraction;
            // Needs a damping fraction below 1: at 1 the next line divides by zero, and above it
            // the root is not a number. With 0.5 and 0.72 the progress peaks near 1.04 after about
            // 0.36 s.
            const double wd = omega * std::sqrt(1 - zeta * zeta);
            return 1 -
                   std::exp(-zeta * omega * t) * (std::cos(wd * t) + zeta * omega / wd * std::sin(wd * t));
        }
        case Curve::Kind::Bezier:
            return bezier(c, x);
        case Curve::Kind::EaseIn:
            return x * x * x;
        case Curve::Kind::EaseOut:
            return 1 - std::pow(1 - x, 3);
        case Curve::Kind::EaseInOut:
            return x < 0.5 ? 4 * x * x * x : 1 - std::pow(-2 * x + 2, 3) / 2;
        case Curve::Kind::Step:
            return 1;
    }
    return 1;
}

}  // namespace IslandMotion

void IslandOutlineAnimator::set(Shape target, IslandOutlineMotion motion, bool reduceMotion, double now) {
    // Read before any field changes, as it depends on the old motion. A motion interrupted halfway
    // goes on from the shape on screen without a jump, though its speed is not carried over.
    const Shape current = visible(now);
    m_from = current;
    m_to = target;
    m_start = now;
    m_curve = IslandMotion::curveFor(motion, reduceMotion);
    // With nothing to animate, the Step curve makes visible() give the target at once and
    // running() false.
    if (motion == IslandOutlineMotion::None || current == target) {
        m_curve = {};
        m_from = target;
    }
}

IslandOutlineAnimator::Shape IslandOutlineAnimator::visible(double now) const {
    const double p = IslandMotion::progress(m_curve, now - m_start);
    auto mix = [p](double a, double b) { return a + (b - a) * p; };
    // The spring passes 1, so a shrinking side could go below zero: from 100 to 0 at progress 1.04
    // gives -4, held at 0.
    return {std::max(0.0, mix(m_from.width, m_to.width)), std::max(0.0, mix(m_from.height, m_to.height)),
            std::max(0.0, mix(m_from.radius, m_to.radius))};
}

bool IslandOutlineAnimator::running(double now) const {
    // Turns false at the same moment progress() reaches 1, so the target itself is seen only by a
    // visible() call made at or after the end.
    return m_curve.kind != IslandMotion::Curve::Kind::Step && now - m_start < m_curve.duration;
}

}  // namespace velmor
