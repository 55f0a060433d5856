/*
 * Draws a three-quarter arc that a timer turns clockwise while the widget is shown; the tick moves
 * the phase and painting only reads it.
 */
#include "Velmor/scheduleview/VelmorSmallSpinner.h"

#include <QPainter>

namespace velmor {

VelmorSmallSpinner::VelmorSmallSpinner(const QColor& color, QWidget* parent)
    : QWidget(parent), m_color(color) {
    setFixedSize(12, 12);
    setAccessibleName("Working");
    m_turn.setInterval(80);
    connect(&m_turn, &QTimer::timeout, this, [this] {
        // Twelve steps of 30 degrees at 80 ms each make one turn in 960 ms.
        m_phase = (m_phase + 1) % 12;
        update();
    });
}

void VelmorSmallSpinner::showEvent(QShowEvent*) {
    m_turn.start();
}

void VelmorSmallSpinner::hideEvent(QHideEvent*) {
    m_turn.stop();
}

void VelmorSmallSpinner::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPen pen(m_color, 1.6);
    pen.setCapStyle(Qt::RoundCap);
    p.setPen(pen);
    const QRectF r = QRectF(rect()).adjusted(1.5, 1.5, -1.5, -1.5);
    // Angles are in sixteenths of a degree, counterclockwise from three o'clock, so the minus
    // makes it clockwise: phase 3 starts at -1440, six o'clock.
    p.drawArc(r, -m_phase * 30 * 16, 270 * 16);
}

}  // namespace velmor
