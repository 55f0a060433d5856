/*
 * Draws a text button whose colours follow a hover flag that the enter and leave events set, each
 * asking for a repaint.
 */
#include "Velmor/shell/VelmorInkLink.h"

#include <QFontMetricsF>
#include <QPainter>

#include "Velmor/shell/VelmorFonts.h"
#include "Velmor/shell/VelmorInk.h"

namespace velmor {

VelmorInkLink::VelmorInkLink(const QString& title, std::function<void()> action, QWidget* parent)
    : QAbstractButton(parent) {
    setObjectName("inkLink");
    setText(title);
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    // An empty action is left unconnected, as calling an empty std::function throws.
    if (action) connect(this, &QAbstractButton::clicked, this, [action] { action(); });
}

QColor VelmorInkLink::textColor() const { return m_hovered ? VelmorInk::title() : VelmorInk::soft(); }
QColor VelmorInkLink::backgroundColor() const { return m_hovered ? VelmorInk::hover() : QColor(Qt::transparent); }

QSize VelmorInkLink::sizeHint() const {
    // Must be the font paintEvent() uses, or the text would not fit. The 16 leaves 8 pixels a
    // side; rounding up turns a text 40.3 wide into 57.
    QFontMetricsF fm(systemFont(12, QFont::Medium));
    return QSize(qCeil(fm.horizontalAdvance(text()) + 16), 24);
}

void VelmorInkLink::enterEvent(QEnterEvent*) {
    m_hovered = true;
    update();
}

void VelmorInkLink::leaveEvent(QEvent*) {
    m_hovered = false;
    update();
}

void VelmorInkLink::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), backgroundColor());
    p.setFont(systemFont(12, QFont::Medium));
    p.setPen(textColor());
    p.drawText(rect(), Qt::AlignCenter, text());
}

}  // namespace velmor
