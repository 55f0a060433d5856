#include "Velmor/island/IslandFadeEffect.h"

#include <QPainter>

namespace velmor {

void IslandFadeEffect::setLook(double opacity, double scale) {
    if (opacity == m_opacity && scale == m_scale) {
        return;
    }
    m_opacity = opacity;
    m_scale = scale;
    update();
}

void IslandFadeEffect::draw(QPainter* painter) {
    if (m_opacity <= 0) {
        return;
    }
    painter->save();
    painter->setOpacity(painter->opacity() * m_opacity);
    if (m_scale != 1) {
        const QPointF pivot = sourceBoundingRect(Qt::LogicalCoordinates).center();
        painter->translate(pivot);
        painter->scale(m_scale, m_scale);
        painter->translate(-pivot);
    }
    // Through a picture of the view, not drawSource(): a page inside that fades with an effect
    // of its own opens a second painter on the device drawSource() would still be painting, and
    // Qt then draws nothing of it.
    QPoint offset;
    const QPixmap picture = sourcePixmap(Qt::LogicalCoordinates, &offset, QGraphicsEffect::NoPad);
    if (!picture.isNull()) painter->drawPixmap(offset, picture);
    painter->restore();
}

}  // namespace velmor
