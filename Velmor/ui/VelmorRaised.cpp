/*
 * Supplies the shared colours and font of raised surfaces and paints such a surface onto a
 * caller's painter. The layers go from back to front: optional shadow, card fill, optional glow,
 * then the thin edge. The painter's state is saved and restored, so the caller's pen and brush
 * survive.
 */
#include "Velmor/ui/VelmorRaised.h"

#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>

#include "Velmor/ui/ColorFromHex.h"
#include "Velmor/ui/VelmorFonts.h"
#include "Velmor/ui/VelmorInk.h"

namespace velmor {

const QColor& VelmorRaised::card() {
    static const QColor c = colorFromHex("#11141E");
    return c;
}
const QColor& VelmorRaised::lifted() {
    static const QColor c = colorFromHex("#171B27");
    return c;
}
const QColor& VelmorRaised::edge() {
    static const QColor c = VelmorInk::withAlpha(Qt::white, 0.07);
    return c;
}
const QColor& VelmorRaised::well() {
    static const QColor c = VelmorInk::withAlpha(Qt::white, 0.04);
    return c;
}
QFont VelmorRaised::mono() {
    return monoFont(11.5);
}

void VelmorRaised::paint(QPainter& p, const QRectF& rect, double corner, std::optional<QColor> glow,
                         bool shadow) {
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    if (shadow) {
        // A soft shadow from a few widening translucent layers, offset down.
        const int steps = 7;
        // Widest layer first, down to a seventh of the radius; the layers overlap most near the
        // card, so the shadow fades outward.
        for (int i = steps; i >= 1; --i) {
            double spread = kShadowRadius * i / steps;
            QRectF r =
                rect.translated(0, kShadowOffsetY).adjusted(-spread / 2, -spread / 2, spread / 2, spread / 2);
            p.setPen(Qt::NoPen);
            p.setBrush(QColor(0, 0, 0, qRound(255 * shadowOpacity(true) / steps)));
            // The corner grows by the same half spread as the sides, keeping the outlines
            // parallel.
            p.drawRoundedRect(r, corner + spread / 2, corner + spread / 2);
        }
    }
    QPainterPath shape;
    shape.addRoundedRect(rect, corner, corner);
    p.fillPath(shape, card());
    if (glow) {
        // The centre follows the card's size but the reach stays 170: a 200 by 100 card at the
        // origin glows from (16, 30).
        QRadialGradient g(QPointF(rect.left() + 0.08 * rect.width(), rect.top() + 0.3 * rect.height()), 170);
        g.setColorAt(0, VelmorInk::withAlpha(*glow, 0.16));
        g.setColorAt(1, Qt::transparent);
        p.fillPath(shape, g);
    }
    p.setPen(QPen(edge(), 1));
    p.setBrush(Qt::NoBrush);
    p.drawPath(shape);
    p.restore();
}

}  // namespace velmor
