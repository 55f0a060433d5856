/*
 * Draws a count inside a capsule, either as a widget or through another widget's painter. Colours
 * and width are worked out from the count alone, so sizeFor and paint need no badge object, and
 * the widget's own sizeHint and paintEvent hand their fields to the same two functions. Code that
 * draws without a widget takes the frame's size from sizeFor first and passes the same count and
 * size to paint, which does not shrink digits to fit.
 */
#include "Velmor/ui/VelmorCountBadge.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>

#include "Velmor/ui/ColorFromHex.h"
#include "Velmor/ui/VelmorFonts.h"
#include "Velmor/ui/VelmorInk.h"

namespace velmor {

VelmorCountBadge::VelmorCountBadge(int count, double size, QWidget* parent)
    : QWidget(parent), m_count(count), m_size(size) {
    setObjectName("countBadge");
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void VelmorCountBadge::setCount(int count) {
    m_count = count;
    // More digits can need a wider capsule. The size policy is fixed, so the layout makes room
    // only once it is told that sizeHint has changed.
    updateGeometry();
    update();
}

namespace {

QColor digitsOf(int count) {
    return colorFromHex(count == 0 ? "#A39D92" : "#FCE7B4");
}
QColor fillOf(int count) {
    return count == 0 ? VelmorInk::withAlpha(Qt::white, 0.10)
                      : VelmorInk::withAlpha(colorFromHex("#F5B83D"), 0.26);
}
QColor borderOf(int count) {
    return count == 0 ? QColor(Qt::transparent) : VelmorInk::withAlpha(colorFromHex("#F5B83D"), 0.45);
}

}  // namespace

QColor VelmorCountBadge::digitsColor() const {
    return digitsOf(m_count);
}
QColor VelmorCountBadge::fillColor() const {
    return fillOf(m_count);
}
QColor VelmorCountBadge::borderColor() const {
    return borderOf(m_count);
}

QSizeF VelmorCountBadge::sizeFor(int count, double size) {
    QFontMetricsF fm(systemFont(0.66 * size, QFont::Bold));
    const double side = count >= 10 ? 4.0 : 0.0;
    // The width never falls below the height, so a narrow digit sits in a circle. At size 16, a 7
    // measuring 6 gives 16 by 16, and a 12 measuring 13 gives 16 + 8 = 24 by 16.
    return QSizeF(std::max(size, fm.horizontalAdvance(QString::number(count))) + 2 * side, size);
}

QSize VelmorCountBadge::sizeHint() const {
    const QSizeF s = sizeFor(m_count, m_size);
    return QSize(qCeil(s.width()), qCeil(s.height()));
}

void VelmorCountBadge::paint(QPainter& p, const QRectF& frame, int count, double size) {
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    // Half a point in on each side keeps the 1-wide outline, which straddles its path, inside the
    // frame. A 24 by 16 frame gives a 23 by 15 shape with radius 7.5.
    QRectF r = frame.adjusted(0.5, 0.5, -0.5, -0.5);
    double radius = r.height() / 2;
    p.setPen(Qt::NoPen);
    p.setBrush(fillOf(count));
    p.drawRoundedRect(r, radius, radius);
    if (count != 0) {
        p.setPen(QPen(borderOf(count), 1));
        p.setBrush(Qt::NoBrush);
        p.drawRoundedRect(r, radius, radius);
    }
    p.setFont(systemFont(0.66 * size, QFont::Bold));
    p.setPen(digitsOf(count));
    p.drawText(frame, Qt::AlignCenter, QString::number(count));
    p.restore();
}

void VelmorCountBadge::paintEvent(QPaintEvent*) {
    QPainter p(this);
    paint(p, QRectF(rect()), m_count, m_size);
}

}  // namespace velmor
