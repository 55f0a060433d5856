/*
 * A text-only button that sizes itself to its title and changes just the text colour on hover.
 */
#include "Velmor/ui/VelmorQuietButton.h"

#include <QFontMetricsF>
#include <QPainter>

#include "Velmor/ui/VelmorFonts.h"
#include "Velmor/ui/VelmorInk.h"

namespace velmor {

VelmorQuietButton::VelmorQuietButton(const QString& title, std::function<void()> action, QWidget* parent)
    : VelmorHoverButton(parent) {
    setObjectName("quietButton");
    setText(title);
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    // An empty action is not connected, since calling an empty std::function throws.
    if (action) connect(this, &QAbstractButton::clicked, this, [action] { action(); });
}

QColor VelmorQuietButton::textColor() const {
    return hovered() ? VelmorInk::title() : VelmorInk::soft();
}

QSize VelmorQuietButton::sizeHint() const {
    // Must be the font paintEvent uses, or the title may not fit; a 61.3 wide title gives 82,
    // about 10 spare on each side.
    QFontMetricsF fm(systemFont(12.5, QFont::Medium));
    return QSize(qCeil(fm.horizontalAdvance(text()) + 20), 28);
}

void VelmorQuietButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setFont(systemFont(12.5, QFont::Medium));
    p.setPen(textColor());
    p.drawText(rect(), Qt::AlignCenter, text());
}

}  // namespace velmor
