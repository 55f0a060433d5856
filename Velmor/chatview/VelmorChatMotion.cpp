/*
 * Supplies durations, delays and easing curves as plain Curve values, picked by a reduce flag that
 * the caller passes in. Nothing is animated or stored here.
 */
#include "Velmor/chatview/VelmorChatMotion.h"

#include <QPointF>
#include <cmath>

namespace velmor::VelmorChatMotion {
namespace {

// The spring's position at progress p of kSpringMs: under-damped, from 0 to 1.
qreal springAt(qreal p) {
    // Works in real seconds: halfway, p = 0.5 gives t = 0.25 and a position near 0.997. At p = 1
    // the formula is still about 0.0003 off, so the end is pinned to exactly 1. Changing kSpringMs
    // alters where the motion is cut off, not its speed.
    constexpr double kResponse = 0.32, kDamping = 0.86;
    constexpr double kOmega = 2 * M_PI / kResponse;
    const double damped = kOmega * std::sqrt(1 - kDamping * kDamping);
    const double t = p * kSpringMs / 1000.0;
    if (p >= 1) return 1;
    return 1 - std::exp(-kDamping * kOmega * t) *
                   (std::cos(damped * t) + kDamping * kOmega / damped * std::sin(damped * t));
}

}  // namespace

QEasingCurve bezier(double x1, double y1, double x2, double y2) {
    QEasingCurve c(QEasingCurve::BezierSpline);
    c.addCubicBezierSegment(QPointF(x1, y1), QPointF(x2, y2), QPointF(1, 1));
    return c;
}

QEasingCurve spring() {
    QEasingCurve c;
    c.setCustomType(springAt);
    return c;
}

Curve trailRows(bool reduce) {
    if (reduce) return {200, 0, QEasingCurve(QEasingCurve::InOutQuad)};
    return {320, 0, bezier(0.4, 0, 0.2, 1)};
}

Curve trailFold(bool reduce) {
    if (reduce) return {200, 0, QEasingCurve(QEasingCurve::InOutQuad)};
    return {kSpringMs, 0, spring()};
}

Curve arrival(bool bubble, bool reduce) {
    if (reduce) return {bubble ? 180 : 200, 0, QEasingCurve(QEasingCurve::OutQuad)};
    if (bubble) return {240, 40, bezier(0.16, 1.0, 0.3, 1.0)};
    // The delay equals the bubble's 40 + 240 ms, so a reply started together with a bubble enters
    // as the bubble settles.
    return {200, 280, QEasingCurve(QEasingCurve::OutQuad)};
}

Curve paragraphFade() {
    return {200, 0, QEasingCurve(QEasingCurve::OutQuad)};
}

Curve backToNewest(bool reduce) {
    if (reduce) return {0, 0, QEasingCurve(QEasingCurve::Linear)};
    return {150, 0, QEasingCurve(QEasingCurve::OutQuad)};
}

Curve scroll(bool reduce) {
    if (reduce) return {0, 0, QEasingCurve(QEasingCurve::Linear)};
    return {300, 0, QEasingCurve(QEasingCurve::InOutQuad)};
}

}  // namespace velmor::VelmorChatMotion
