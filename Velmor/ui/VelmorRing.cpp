/*
 * Paints a day countdown as a faint full circle with an arc on top, both length and colour worked
 * out from the stored day count at each paint, so a change of days needs only a repaint.
 */
#include "Velmor/ui/VelmorRing.h"

#include <QPainter>
#include <algorithm>

#include "Velmor/ui/ColorFromHex.h"
#include "Velmor/ui/VelmorInk.h"

namespace velmor {

VelmorRing::VelmorRing(int days, double size, double lineWidth, QWidget* parent)
    : QWidget(parent), m_days(days), m_size(size), m_lineWidth(lineWidth) {
    setObjectName("ring");
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void VelmorRing::setDays(int days) {
    m_days = days;
    update();
}

double VelmorRing::arcFraction() const {
    // The clamp makes 30 days or more an empty arc and zero or fewer a full one; 12 days give 18 /
    // 30 = 0.6.
    return std::clamp((30.0 - m_days) / 30.0, 0.0, 1.0);
}

QColor VelmorRing::arcColor() const {
    return colorFromHex(m_days < 8 ? "#F5A524" : "#ECE6DC");
}

void VelmorRing::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The pen is centred on its path, so the box is one line width smaller: size 20 with a line of
    // 2 gives a box of 18, and the stroke's outer edge lands on 20.
    const double side = m_size - m_lineWidth;
    QRectF box(0, 0, side, side);
    box.moveCenter(QRectF(rect()).center());
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(VelmorInk::withAlpha(Qt::white, 0.28), m_lineWidth, Qt::SolidLine, Qt::FlatCap));
    p.drawEllipse(box);
    const double fraction = arcFraction();
    if (fraction <= 0) return;
    p.setPen(QPen(arcColor(), m_lineWidth, Qt::SolidLine, Qt::RoundCap));
    // Qt angles run counter-clockwise from three o'clock in 1/16 degrees.
    p.drawArc(box, 90 * 16, -qRound(fraction * 360 * 16));
}

}  // namespace velmor
