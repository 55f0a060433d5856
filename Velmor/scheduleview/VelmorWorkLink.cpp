/*
 * Draws an underlined title as a button that takes its size from its text. Busy is settled at
 * construction, together with the enabled state, so a change of it needs a new link.
 */
#include "Velmor/scheduleview/VelmorWorkLink.h"

#include <QFontMetrics>
#include <QPainter>

#include "Velmor/ui/VelmorFonts.h"
#include "Velmor/ui/VelmorInk.h"

namespace velmor {

VelmorWorkLink::VelmorWorkLink(const QString& title, bool busy, std::function<void()> action, QWidget* parent)
    : QAbstractButton(parent), m_busy(busy) {
    setText(title);
    setAccessibleName(title);
    setFont(systemFont(11));
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setEnabled(!busy);
    // An empty action stays unconnected, because calling an empty std::function throws; the link
    // then does nothing when clicked.
    if (action) connect(this, &QAbstractButton::clicked, this, [action] { action(); });
}

QSize VelmorWorkLink::sizeHint() const {
    QFontMetrics fm(font());
    return {fm.horizontalAdvance(text()) + 2, fm.height() + 2};
}

void VelmorWorkLink::paintEvent(QPaintEvent*) {
    QPainter p(this);
    QFont f = font();
    f.setUnderline(true);
    p.setFont(f);
    p.setPen(VelmorInk::withAlpha(VelmorInk::title(), m_busy ? 0.4 : 0.8));
    p.drawText(rect(), Qt::AlignLeft | Qt::AlignVCenter, text());
}

}  // namespace velmor
