#pragma once
// The down arrow of the back-to-newest button: a stem down the middle and a head whose arms rise
// half the width from the tip to both sides, as two open strokes (y grows downward).

#include <QPainterPath>
#include <QRectF>

namespace velmor::VelmorDownArrow {

inline QPainterPath path(const QRectF& r) {
    QPainterPath p;
    const double mid = r.center().x();
    p.moveTo(mid, r.top());
    p.lineTo(mid, r.bottom());
    p.moveTo(r.left(), r.bottom() - r.width() * 0.5);
    p.lineTo(mid, r.bottom());
    p.lineTo(r.right(), r.bottom() - r.width() * 0.5);
    return p;
}

}  // namespace velmor::VelmorDownArrow
