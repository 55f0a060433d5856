/*
 * Paints a pill whose colour and knob side follow the checked state that QAbstractButton keeps and
 * flips on a click.
 */
#include "Velmor/scheduleview/VelmorSmallSwitch.h"

#include <QPainter>

#include "Velmor/ui/ColorFromHex.h"
#include "Velmor/ui/VelmorInk.h"

namespace velmor {

VelmorSmallSwitch::VelmorSmallSwitch(QWidget* parent) : QAbstractButton(parent) {
    setCheckable(true);
    setCursor(Qt::PointingHandCursor);
    setFixedSize(sizeHint());
    setFocusPolicy(Qt::TabFocus);
}

void VelmorSmallSwitch::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    p.setPen(Qt::NoPen);
    p.setBrush(isChecked() ? colorFromHex("#8BD49C") : VelmorInk::withAlpha(Qt::white, 0.18));
    p.drawRoundedRect(r, r.height() / 2, r.height() / 2);
    const double d = r.height() - 3;
    // At 26 by 15 the pill is 25 by 14 and the knob 11 across, 1.5 px from the edge: its left side
    // is at 2 when off and at 25.5 - 11 - 1.5 = 13 when on.
    const double x = isChecked() ? r.right() - d - 1.5 : r.left() + 1.5;
    p.setBrush(isChecked() ? VelmorInk::onChosen() : VelmorInk::title());
    p.drawEllipse(QRectF(x, r.top() + 1.5, d, d));
}

}  // namespace velmor
