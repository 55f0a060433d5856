/*
 * Holds the palette as functions that each build their colour on the first call and return a
 * reference to it from then on. No colour depends on the order in which global objects are set up,
 * and the references stay valid while the program runs. withAlpha underlies the translucent whites
 * and the glow.
 */
#include "Velmor/ui/VelmorInk.h"

#include <QPainter>
#include <QRadialGradient>

#include "Velmor/ui/ColorFromHex.h"

namespace velmor {
namespace {
QColor white(double opacity) {
    return VelmorInk::withAlpha(Qt::white, opacity);
}
}  // namespace

// Scales the alpha the colour already has rather than replacing it: 0.5 at opacity 0.10 gives
// 0.05, while an opaque colour simply takes the opacity.
QColor VelmorInk::withAlpha(const QColor& c, double opacity) {
    QColor out = c;
    out.setAlphaF(static_cast<float>(c.alphaF() * opacity));
    return out;
}

// C++ initialises a static local once even if two threads arrive together, so the first read needs
// no lock.
#define VELMOR_INK(name, value)        \
    const QColor& VelmorInk::name() {  \
        static const QColor c = value; \
        return c;                      \
    }

VELMOR_INK(panel, colorFromHex("#0B0B0A"))
VELMOR_INK(panelEdge, white(0.06))
VELMOR_INK(glowBlue, QColor(30, 60, 140))
VELMOR_INK(line, white(0.10))
VELMOR_INK(rule, white(0.07))
VELMOR_INK(hover, white(0.05))
VELMOR_INK(fill, white(0.07))
VELMOR_INK(chosen, colorFromHex("#F4EFE6"))
VELMOR_INK(onChosen, colorFromHex("#0B0B0A"))
VELMOR_INK(title, colorFromHex("#F4EFE6"))
VELMOR_INK(text, colorFromHex("#E6E0D5"))
VELMOR_INK(soft, colorFromHex("#AAA49A"))
// Light enough that 11 px words clear 4.5:1 on the panel and on a card's fill with room to spare,
// whatever font the desktop draws them in: thin strokes never reach the whole ink.
VELMOR_INK(faint, colorFromHex("#948E84"))
VELMOR_INK(working, colorFromHex("#5AA6FF"))
VELMOR_INK(amber, colorFromHex("#F5B83D"))
VELMOR_INK(green, colorFromHex("#7BD88F"))
VELMOR_INK(red, colorFromHex("#F28B82"))
VELMOR_INK(dim, colorFromHex("#A39D92"))
VELMOR_INK(hoveredTab, colorFromHex("#B8B2A7"))
VELMOR_INK(lock, colorFromHex("#F5A524"))
VELMOR_INK(cardSoft, colorFromHex("#D6D0C5"))
VELMOR_INK(cardDim, colorFromHex("#9A948A"))

#undef VELMOR_INK

QString VelmorInk::css(const QColor& c) {
    // Red, green and blue are whole numbers up to 255, while the alpha is a fraction.
    return QStringLiteral("rgba(%1,%2,%3,%4)").arg(c.red()).arg(c.green()).arg(c.blue()).arg(c.alphaF());
}

void VelmorInk::paintGlow(QPainter& painter, const QRectF& rect) {
    // Centres are fractions of the rectangle but radii are fixed lengths, so a larger view gets a
    // larger unlit middle. In a 1000 by 600 rectangle at the origin the centres are (820, 0) and
    // (40, 600). Beyond the radius the transparent last stop continues, so filling the whole
    // rectangle adds nothing there.
    auto layer = [&](double ux, double uy, double radius, double opacity) {
        QPointF centre(rect.left() + ux * rect.width(), rect.top() + uy * rect.height());
        QRadialGradient g(centre, radius);
        g.setColorAt(0, withAlpha(glowBlue(), opacity));
        g.setColorAt(1, Qt::transparent);
        painter.fillRect(rect, g);
    };
    layer(0.82, 0.0, 520, 0.17);
    layer(0.04, 1.0, 420, 0.10);
}

}  // namespace velmor
