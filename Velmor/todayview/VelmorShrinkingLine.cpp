#include "Velmor/todayview/VelmorShrinkingLine.h"

#include <QFontMetricsF>
#include <QPainter>
#include <algorithm>
#include <cmath>

namespace velmor {

namespace {

// Steps of the shrinking: fine enough that the text uses nearly all the room it has.
constexpr double kStep = 0.02;

}  // namespace

VelmorShrinkingLine::VelmorShrinkingLine(const QString& text, const QFont& font, const QColor& color,
                                         double least, QWidget* parent)
    : QLabel(parent), m_full(font), m_color(color), m_least(std::clamp(least, 0.1, 1.0)) {
    setTextFormat(Qt::PlainText);
    setText(text);
    setFont(font);
    m_font = m_full;
    m_shown = text;
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

QFont VelmorShrinkingLine::scaled(double scale) const {
    QFont f = m_full;
    const double full = m_full.pixelSize() > 0 ? m_full.pixelSize() : QFontMetricsF(m_full).height();
    if (m_full.pixelSize() > 0) {
        // Pixel sizes are whole numbers; points carry the fraction at the same device resolution.
        f.setPointSizeF(full * scale * 72.0 / std::max(1, logicalDpiY()));
    } else {
        f.setPointSizeF(m_full.pointSizeF() * scale);
    }
    return f;
}

QSize VelmorShrinkingLine::sizeHint() const {
    const QFontMetricsF m(m_full);
    return QSize(static_cast<int>(std::ceil(m.horizontalAdvance(text()))) + 1,
                 static_cast<int>(std::ceil(m.height())));
}

QSize VelmorShrinkingLine::minimumSizeHint() const {
    return QSize(1, sizeHint().height());
}

void VelmorShrinkingLine::fit() {
    const double room = width();
    double scale = 1.0;
    QFont font = m_full;
    while (QFontMetricsF(font).horizontalAdvance(text()) > room && scale - kStep >= m_least - 1e-9) {
        scale -= kStep;
        font = scaled(scale);
    }
    if (QFontMetricsF(font).horizontalAdvance(text()) > room && scale > m_least) {
        scale = m_least;
        font = scaled(scale);
    }
    m_scale = scale;
    m_font = font;
    const QFontMetricsF m(font);
    m_shown = m.horizontalAdvance(text()) > room ? m.elidedText(text(), Qt::ElideRight, room) : text();
    update();
}

void VelmorShrinkingLine::resizeEvent(QResizeEvent* event) {
    QLabel::resizeEvent(event);
    fit();
}

void VelmorShrinkingLine::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::TextAntialiasing);
    p.setFont(m_font);
    p.setPen(m_color);
    // On the full size's baseline, so the row's other words stay level with it.
    p.drawText(QPointF(0, QFontMetricsF(m_full).ascent()), m_shown);
}

}  // namespace velmor
