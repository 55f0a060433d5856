#pragma once
// The chat views' animation curves, each with its reduce-motion form: the step trail's rows and
// fold, the arrival of a new line, the paragraph fade and the back-to-newest button. Under reduce
// motion nothing moves: a move becomes a fade or happens at once. Main thread.

#include <QEasingCurve>
#include <functional>

namespace velmor::VelmorChatMotion {

struct Curve {
    int ms = 0;
    int delayMs = 0;
    QEasingCurve easing;
};

// Whether the person asked for reduced motion; unset reads as no.
using Reduce = std::function<bool()>;
inline bool reduced(const Reduce& reduce) {
    return reduce && reduce();
}

// A cubic timing curve through (x1, y1) and (x2, y2).
QEasingCurve bezier(double x1, double y1, double x2, double y2);
// A spring that settles without bouncing back far: response 0.32 s, damping fraction 0.86.
QEasingCurve spring();
constexpr int kSpringMs = 500;

// The trail's column when its rows change, and its fold.
Curve trailRows(bool reduce);
Curve trailFold(bool reduce);
// A new line's entrance: the person's bubble, or a reply.
Curve arrival(bool bubble, bool reduce);
// A paragraph of a reply the first time it is drawn.
Curve paragraphFade();
// The back-to-newest button showing and hiding; none under reduce motion.
Curve backToNewest(bool reduce);
// The thread's own scrolls to the newest line and to an older day.
Curve scroll(bool reduce);

}  // namespace velmor::VelmorChatMotion
