/*
 * Turns changes of mode, view and header into targets for separate motion tracks, which are then
 * read at whatever time the caller passes. One track fades the whole content, one the header, and
 * each view has its own opacity and scale. What is drawn multiplies the content's opacity into the
 * view's or header's, so folding needs only the content track to fade. The caller keeps drawing
 * frames while running() is true.
 */
#include "Velmor/island/IslandViewMotion.h"

namespace velmor {

namespace {

using Curve = IslandMotion::Curve;

Curve basic(Curve::Kind kind, double duration) {
    Curve c;
    c.kind = kind;
    c.duration = duration;
    return c;
}

// The soft spring of arriving views (response 0.4 s, damping fraction 0.8), 0.16 s late.
constexpr double kArriveDelay = 0.16;
Curve arriveSpring() {
    return IslandMotion::spring(0.4, 0.8);
}

}  // namespace

IslandViewMotion::IslandViewMotion(IslandMode mode, IslandView view) {
    // Passing the same mode as `from` with no animation sets the starting values directly.
    fade(mode, view, mode, false, false, 0);
}

void IslandViewMotion::fade(IslandMode mode, IslandView view, IslandMode from, bool animated, bool reduce,
                            double now) {
    const bool expanded = mode == IslandMode::Expanded;
    // One fade: under reduced motion a plain 0.15 s ease, whatever the curve, without delay.
    auto fadeTo = [&](IslandMotionTrack& track, double target, bool animate, const Curve& curve,
                      double delay) {
        if (reduce) {
            track.set(target, basic(Curve::Kind::EaseInOut, 0.15), 0, animate, now);
        } else {
            track.set(target, curve, delay, animate, now);
        }
    };

    // The content animates only across the edge of expanded.
    const bool crossing = animated && (expanded != (from == IslandMode::Expanded));
    // Compact to Expanded is a crossing and fades; Home to Card inside Expanded is not, so only
    // the view tracks below animate.
    if (expanded) {
        fadeTo(m_content, 1, crossing, basic(Curve::Kind::EaseOut, 0.18), 0.14);
    } else {
        fadeTo(m_content, 0, crossing, basic(Curve::Kind::EaseOut, 0.1), 0);
    }

    // While folding, the views do not animate themselves; the content's fade carries them out.
    const bool hostsAnimate = animated && expanded;
    for (IslandView v : {IslandView::Home, IslandView::Card, IslandView::Page}) {
        const bool current = v == view;
        if (current) {
            fadeTo(m_opacity[index(v)], 1, hostsAnimate, arriveSpring(), kArriveDelay);
        } else {
            fadeTo(m_opacity[index(v)], 0, hostsAnimate, basic(Curve::Kind::EaseIn, 0.16), 0);
        }
        // The page fills the island; only home and card step.
        IslandMotionTrack& scale = m_scale[index(v)];
        // Jumping to 1 also clears a step left at 0.97 when reduced motion is switched on between
        // two changes.
        if (v == IslandView::Page || reduce) {
            scale.jump(1);
        } else if (current) {
            scale.set(1, arriveSpring(), kArriveDelay, hostsAnimate, now);
        } else {
            scale.set(kBackScale, basic(Curve::Kind::EaseIn, 0.16), 0, hostsAnimate, now);
        }
    }
}

void IslandViewMotion::setHeaderShown(bool shown, bool animated, double now) {
    // Compared with the target, not the value now shown, so repeating a call in the middle of a
    // fade does not restart it.
    if (m_header.target() == (shown ? 1 : 0)) {
        return;
    }
    m_header.set(shown ? 1 : 0, basic(Curve::Kind::EaseInOut, 0.2), 0, animated, now);
}

double IslandViewMotion::viewOpacity(IslandView view, double now) const {
    // Content at 0.5 and view at 0.8 draw at 0.4. The clamp matters because a spring with damping
    // below 1 can overshoot its target.
    return contentOpacity(now) * clamp01(m_opacity[index(view)].value(now));
}

bool IslandViewMotion::running(double now) const {
    if (m_content.running(now) || m_header.running(now)) {
        return true;
    }
    // The bound must match the number of IslandView values, which index the arrays.
    for (int i = 0; i < 3; ++i) {
        if (m_opacity[i].running(now) || m_scale[i].running(now)) {
            return true;
        }
    }
    return false;
}

}  // namespace velmor
