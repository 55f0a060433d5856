/*
 * Draws a text button that switches colours without easing: paintEvent asks textColor and
 * backgroundColor, which read hovered(), and the base class requests a repaint whenever the
 * pointer enters or leaves.
 */
#include "Velmor/ui/VelmorInkLink.h"

#include <QFontMetricsF>
#include <QPainter>

#include "Velmor/ui/VelmorFonts.h"
#include "Velmor/ui/VelmorInk.h"

namespace velmor {

VelmorInkLink::VelmorInkLink(const QString& title, std::function<void()> action, QWidget* parent)
    : VelmorHoverButton(parent) {
    setObjectName("inkLink");
    setText(title);
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    // Calling an empty std::function throws, so without an action the click is left unconnected.
    if (action) connect(this, &QAbstractButton::clicked, this, [action] { action(); });
}

QColor VelmorInkLink::textColor() const {
    return hovered() ? VelmorInk::title() : VelmorInk::soft();
}
QColor VelmorInkLink::backgroundColor() const {
    return hovered() ? VelmorInk::hover() : QColor(Qt::transparent);
}

QSize VelmorInkLink::sizeHint() const {
    // The same font as in paintEvent, so the measured width fits the drawn title. The 16 leaves 8
    // on each side: a title 50 wide gives 66 by 24.
    QFontMetricsF fm(systemFont(12, QFont::Medium));
    return QSize(qCeil(fm.horizontalAdvance(text()) + 16), 24);
}

void VelmorInkLink::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), backgroundColor());
    p.setFont(systemFont(12, QFont::Medium));
    p.setPen(textColor());
    p.drawText(rect(), Qt::AlignCenter, text());
}

}  // namespace velmor
