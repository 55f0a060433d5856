/*
 * Paints a header tab in layers: background, symbol, then activity dot, so the dot lies over the
 * rest. The on and dot flags are set from outside and repaint only on a real change, while
 * hovering comes from the base class.
 */
#include "Velmor/island/IslandTabButton.h"

#include <QPainter>

#include "Velmor/island/IslandPalette.h"
#include "Velmor/ui/VelmorSymbols.h"
#include "Velmor/ui/VelmorToolTip.h"

namespace velmor {

IslandTabButton::IslandTabButton(QString symbol, QString label, QWidget* parent)
    : VelmorHoverButton(parent), m_symbol(std::move(symbol)) {
    setPlainToolTip(this, label);
    setAccessibleName(label);
    setFocusPolicy(Qt::NoFocus);
    setCursor(Qt::PointingHandCursor);
    setFixedSize(30, 22);
}

void IslandTabButton::setOn(bool on) {
    if (on != m_on) {
        m_on = on;
        update();
    }
}

void IslandTabButton::setDot(bool dot) {
    if (dot != m_dot) {
        m_dot = dot;
        update();
    }
}

QColor IslandTabButton::symbolColour() const {
    // Being on wins over hovering, here as in the background below.
    return m_on ? IslandPalette::text() : (hovered() ? IslandPalette::hoveredTab() : IslandPalette::dim());
}

void IslandTabButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    if (m_on || hovered()) {
        p.setPen(Qt::NoPen);
        p.setBrush(m_on ? IslandPalette::white(0.10) : IslandPalette::inkHover());
        p.drawRoundedRect(rect(), 4, 4);
    }
    // A symbol at font size 13 fills about 13 points square.
    const QRectF box(QPointF(width() - 13, height() - 13) / 2, QSizeF(13, 13));
    // In the 30 x 22 tab the box starts at (8.5, 4.5).
    VelmorSymbols::paint(p, m_symbol, box, symbolColour());
    if (m_dot) {
        // Needed again here: a tab that is neither on nor hovered skipped the block above, and the
        // dot would get an outline.
        p.setPen(Qt::NoPen);
        p.setBrush(IslandPalette::activityDot());
        // At width 30 the dot spans x 21 to 27, leaving 3 free on the right.
        p.drawEllipse(QRectF(width() - 6 - 3, 1, 6, 6));
    }
}

}  // namespace velmor
