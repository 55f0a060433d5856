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
    updateGeometry();
    update();
}

QColor VelmorCountBadge::digitsColor() const {
    return colorFromHex(m_count == 0 ? "#A39D92" : "#FCE7B4");
}
QColor VelmorCountBadge::fillColor() const {
    return m_count == 0 ? VelmorInk::withAlpha(Qt::white, 0.10)
                        : VelmorInk::withAlpha(colorFromHex("#F5B83D"), 0.26);
}
QColor VelmorCountBadge::borderColor() const {
    return m_count == 0 ? QColor(Qt::transparent) : VelmorInk::withAlpha(colorFromHex("#F5B83D"), 0.45);
}

QSize VelmorCountBadge::sizeHint() const {
    QFontMetricsF fm(systemFont(0.66 * m_size, QFont::Bold));
    double w = std::max(m_size, fm.horizontalAdvance(QString::number(m_count))) + 2 * sideSpace();
    return QSize(qCeil(w), qCeil(m_size));
}

void VelmorCountBadge::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    double radius = r.height() / 2;
    p.setPen(Qt::NoPen);
    p.setBrush(fillColor());
    p.drawRoundedRect(r, radius, radius);
    if (m_count != 0) {
        p.setPen(QPen(borderColor(), 1));
        p.setBrush(Qt::NoBrush);
        p.drawRoundedRect(r, radius, radius);
    }
    p.setFont(systemFont(0.66 * m_size, QFont::Bold));
    p.setPen(digitsColor());
    p.drawText(rect(), Qt::AlignCenter, QString::number(m_count));
}

}  // namespace velmor
