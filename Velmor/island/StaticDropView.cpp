/*
 * Paints one filled drop scaled to the widget, over a transparent background and with mouse events
 * passing through. The setters store a value and ask for a repaint; paintEvent reads both values
 * afresh.
 */
#include "Velmor/island/StaticDropView.h"

#include <QPainter>
#include <QPainterPath>

namespace velmor {

StaticDropView::StaticDropView(QWidget* parent, QColor colour) : IslandCharacter(parent), m_colour(colour) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_TranslucentBackground);
}

void StaticDropView::setOpacity(double opacity) {
    // Setting the same opacity again costs no repaint.
    if (opacity == m_opacity) {
        return;
    }
    m_opacity = opacity;
    update();
}

void StaticDropView::setColour(QColor colour) {
    m_colour = colour;
    update();
}

void StaticDropView::paintEvent(QPaintEvent*) {
    if (m_opacity <= 0) {
        return;
    }
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setOpacity(m_opacity);
    const QRectF r = QRectF(rect()).adjusted(1, 1, -1, -1);
    const double side = std::min(r.width(), r.height());
    const QRectF box(r.center().x() - side / 2, r.center().y() - side / 2, side, side);
    // A round body with a pointed top.
    QPainterPath path;
    const double cx = box.center().x();
    // A 102 by 52 widget leaves 100 by 50 after the inset, so side is 50 and the body's radius 18.
    const double bodyR = side * 0.36;
    const QPointF body(cx, box.bottom() - bodyR);
    path.moveTo(cx, box.top());
    path.cubicTo(cx + bodyR * 0.35, box.top() + side * 0.25, body.x() + bodyR, body.y() - bodyR * 0.6,
                 body.x() + bodyR, body.y());
    // Starts at the body's right edge, where the first curve ended, and sweeps clockwise
    // underneath to the left edge; the next curve mirrors the first back to the tip.
    path.arcTo(QRectF(body.x() - bodyR, body.y() - bodyR, 2 * bodyR, 2 * bodyR), 0, -180);
    path.cubicTo(body.x() - bodyR, body.y() - bodyR * 0.6, cx - bodyR * 0.35, box.top() + side * 0.25, cx,
                 box.top());
    p.fillPath(path, m_colour);
}

}  // namespace velmor
