/*
 * Draws a filled, rounded button with a centred title and runs an optional action on click.
 * sizeHint and paintEvent build the same font separately, so a change to one must be made in the
 * other or the title may be cut.
 */
#include "Velmor/ui/VelmorMainButton.h"

#include <QFontMetricsF>
#include <QPainter>

#include "Velmor/ui/VelmorFonts.h"
#include "Velmor/ui/VelmorInk.h"
#include "Velmor/ui/VelmorToolTip.h"

namespace velmor {

VelmorMainButton::VelmorMainButton(const QString& title, const QString& help, std::function<void()> action,
                                   QWidget* parent)
    : VelmorHoverButton(parent) {
    setObjectName("mainButton");
    setText(title);
    // Without help text the tooltip repeats the title, so it is empty only if both are.
    setPlainToolTip(this, help.isEmpty() ? title : help);
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    if (action) connect(this, &QAbstractButton::clicked, this, [action] { action(); });
}

QSize VelmorMainButton::sizeHint() const {
    QFontMetricsF fm(systemFont(12.5, QFont::DemiBold));
    // The 28 added to the width leaves 14 on each side: a title 60 wide gives 88 by 28.
    return QSize(qCeil(fm.horizontalAdvance(text()) + 28), 28);
}

void VelmorMainButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    // The opacity scales the fill alone; the title below is drawn in its full colour.
    p.setBrush(VelmorInk::withAlpha(VelmorInk::chosen(), fillOpacity()));
    p.drawRoundedRect(QRectF(rect()), 9, 9);
    p.setFont(systemFont(12.5, QFont::DemiBold));
    p.setPen(VelmorInk::onChosen());
    p.drawText(rect(), Qt::AlignCenter, text());
}

}  // namespace velmor
