/*
 * Draws the bubble with its tail on the left, mirroring the finished outline when the tail belongs
 * on the right.
 */
#include "Velmor/characterview/VelmorSpeechBubble.h"

#include <algorithm>
#include <cmath>

#include <QTransform>

namespace velmor {

double VelmorSpeechBubble::liftIn(double height) const {
    // A lift that is not finite counts as 0. In a height of 40 the ceiling is 40 - 18 - 12 = 10,
    // so a lift of 25 becomes 10; at 30 or less it is 0.
    const double l = std::isfinite(lift) ? std::max(lift, 0.0) : 0.0;
    return std::min(l, std::max(height - kCorner - kTailHeight, 0.0));
}

QPainterPath VelmorSpeechBubble::path(const QRectF& r) const {
    const QRectF b(r.left() + kTailStrip, r.top(), std::max(r.width() - kTailStrip, 0.0), r.height());
    const double radius = std::min(b.height() / 2, kCorner);
    QPainterPath body;
    body.addRoundedRect(b, radius, radius);

    const double y = b.bottom() - liftIn(r.height());
    QPainterPath tail;
    tail.moveTo(b.left() + 14, y);
    tail.quadTo(b.left() + 4, y + 0.5, r.left(), y);
    tail.quadTo(b.left() + 1, y - 4, b.left() + 1, y - kTailHeight);
    tail.lineTo(b.left() + 14, y - kTailHeight);
    tail.closeSubpath();

    QPainterPath out = body.united(tail);
    out.setFillRule(Qt::WindingFill);
    // r.left() goes to r.right() and back, so the strip changes sides within r.
    if (!tailLeft) {
        // Mirror within r: x becomes left + right - x.
        QTransform mirror(-1, 0, 0, 1, r.left() + r.right(), 0);
        out = mirror.map(out);
    }
    return out;
}

}  // namespace velmor
