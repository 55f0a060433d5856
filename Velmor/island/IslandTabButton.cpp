#include "Velmor/island/IslandTabButton.h"

#include <QPainter>

#include "Velmor/island/IslandPalette.h"

namespace velmor {

IslandTabButton::IslandTabButton(QString glyph, QString label, QWidget* parent)
    : VelmorHoverButton(parent), m_glyph(std::move(glyph)) {
    setToolTip(label);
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

void IslandTabButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    if (m_on || hovered()) {
        p.setPen(Qt::NoPen);
        p.setBrush(m_on ? IslandPalette::white(0.10) : IslandPalette::inkHover());
        p.drawRoundedRect(rect(), 4, 4);
    }
    QFont f = font();
    f.setPixelSize(13);
    p.setFont(f);
    p.setPen(m_on ? IslandPalette::text() : (hovered() ? IslandPalette::hoveredTab() : IslandPalette::dim()));
    p.drawText(rect(), Qt::AlignCenter, m_glyph);
    if (m_dot) {
        p.setPen(Qt::NoPen);
        p.setBrush(IslandPalette::activityDot());
        p.drawEllipse(QRectF(width() - 6 - 3, 1, 6, 6));
    }
}

}  // namespace velmor
