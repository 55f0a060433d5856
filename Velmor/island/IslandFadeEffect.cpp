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
    drawSource(painter);
    painter->restore();
}

}  // namespace velmor
