#include "Velmor/island/IslandPageChip.h"

#include <QPainter>

#include "Velmor/island/IslandBadge.h"
#include "Velmor/island/IslandPalette.h"

namespace velmor {

IslandPageChip::IslandPageChip(QString page, QString title, QWidget* parent)
    : VelmorHoverButton(parent), m_page(std::move(page)) {
    setText(title);
    setAccessibleName(title);
    setFocusPolicy(Qt::NoFocus);
    setCursor(Qt::PointingHandCursor);
    QFont f = font();
    f.setPixelSize(12);
    f.setWeight(QFont::Medium);
    setFont(f);
}

void IslandPageChip::setBadge(int badge) {
    if (badge != m_badge) {
        m_badge = badge;
        updateGeometry();
        update();
    }
}

QSize IslandPageChip::sizeHint() const {
    int w = fontMetrics().horizontalAdvance(text()) + 14;
    if (m_badge >= 1) {
        w += 5 + 18;
    }
    return {w, 26};
}

void IslandPageChip::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    if (hovered()) {
        p.setPen(Qt::NoPen);
        p.setBrush(IslandPalette::inkHover());
        p.drawRoundedRect(rect(), 4, 4);
    }
    p.setPen(hovered() ? IslandPalette::inkTitle() : IslandPalette::inkSoft());
    const int textWidth = fontMetrics().horizontalAdvance(text());
    p.drawText(QRect(7, 0, textWidth, height()), Qt::AlignVCenter | Qt::AlignLeft, text());
    if (m_badge >= 1) {
        paintIslandBadge(p, QRectF(7 + textWidth + 5, (height() - 14) / 2.0, 18, 14), m_badge, font());
    }
}

}  // namespace velmor
