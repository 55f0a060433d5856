/*
 * Paints the chip by hand from left to right: icon, title, then a count badge once the count
 * reaches 1. sizeHint() and paintEvent() add up the same widths and gaps separately, so a change
 * in one must be made in the other too.
 */
#include "Velmor/island/IslandPageChip.h"

#include <QPainter>

#include "Velmor/island/IslandPalette.h"
#include "Velmor/ui/VelmorCountBadge.h"
#include "Velmor/ui/VelmorSymbols.h"

namespace velmor {

namespace {
// The icon is a symbol at font size 11.
constexpr int kIcon = 11;
}  // namespace

IslandPageChip::IslandPageChip(QString page, QString title, QString icon, QWidget* parent)
    : VelmorHoverButton(parent), m_page(std::move(page)), m_icon(std::move(icon)) {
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
        // The badge is part of the size hint, so a new count can change the chip's width as well
        // as its look.
        updateGeometry();
        update();
    }
}

QSize IslandPageChip::sizeHint() const {
    // The 14 is a margin of 7 on each side: a title 40 wide gives 11 + 5 + 40 + 14 = 70 before any
    // badge.
    int w = kIcon + 5 + fontMetrics().horizontalAdvance(text()) + 14;
    if (m_badge >= 1) {
        // Rounded up, so a fractional badge width is not cut off.
        w += 5 + qCeil(VelmorCountBadge::sizeFor(m_badge, 14).width());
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
    const QColor ink = hovered() ? IslandPalette::inkTitle() : IslandPalette::inkSoft();
    VelmorSymbols::paint(p, m_icon, QRectF(7, (height() - kIcon) / 2.0, kIcon, kIcon), ink);
    p.setPen(ink);
    const int textX = 7 + kIcon + 5;
    const int textWidth = fontMetrics().horizontalAdvance(text());
    p.drawText(QRect(textX, 0, textWidth, height()), Qt::AlignVCenter | Qt::AlignLeft, text());
    if (m_badge >= 1) {
        const QSizeF badge = VelmorCountBadge::sizeFor(m_badge, 14);
        VelmorCountBadge::paint(p, QRectF(QPointF(textX + textWidth + 5, (height() - 14) / 2.0), badge),
                                m_badge, 14);
    }
}

}  // namespace velmor
