/*
 * Fills the pill without an outline and then writes the number over it in black; the painter's
 * pen, brush and font stay changed afterwards, so callers set their own before drawing on.
 */
#include "Velmor/island/IslandBadge.h"

#include <QPainter>

#include "Velmor/island/IslandPalette.h"

namespace velmor {

void paintIslandBadge(QPainter& painter, const QRectF& pill, int count, const QFont& base) {
    painter.setPen(Qt::NoPen);
    painter.setBrush(IslandPalette::inkAmber());
    painter.drawRoundedRect(pill, 7, 7);
    QFont f = base;
    f.setPixelSize(10);
    f.setBold(true);
    painter.setFont(f);
    painter.setPen(Qt::black);
    painter.drawText(pill, Qt::AlignCenter, QString::number(count));
}

}  // namespace velmor
