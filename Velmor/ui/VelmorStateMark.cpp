/*
 * Draws a round badge in one static method that gets all it needs as arguments, so the widget and
 * the state drop show the same picture. The disc goes down first, then the arc or symbol, and the
 * ring last so that it covers the disc's edge. The disc colour and both line widths are also given
 * by accessors with the same formulas, so the two places must change together.
 */
#include "Velmor/ui/VelmorStateMark.h"

#include <QPainter>

#include "Velmor/ui/VelmorInk.h"
#include "Velmor/ui/VelmorSymbols.h"

namespace velmor {

VelmorStateMark::VelmorStateMark(VelmorAliveState state, double d, QWidget* parent)
    : QWidget(parent), m_state(state), m_d(d) {
    setObjectName("stateMark");
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setAccessibleName({});  // decorative: the words beside it carry the state
}

void VelmorStateMark::setState(VelmorAliveState state) {
    m_state = state;
    update();
}

QColor VelmorStateMark::discColor() const {
    return m_state == VelmorAliveState::Working ? QColor(Qt::black) : VelmorAliveStates::color(m_state);
}

void VelmorStateMark::paintMark(QPainter& p, const QRectF& box, VelmorAliveState state, double d) {
    // The caller's pen and brush come back at the end, and an opacity it has set still applies to
    // the whole mark.
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    QRectF disc(0, 0, d, d);
    disc.moveCenter(box.center());
    p.setPen(Qt::NoPen);
    p.setBrush(state == VelmorAliveState::Working ? QColor(Qt::black) : VelmorAliveStates::color(state));
    p.drawEllipse(disc);
    if (state == VelmorAliveState::Working) {
        QRectF inset = disc.adjusted(0.2 * d, 0.2 * d, -0.2 * d, -0.2 * d);
        p.setPen(QPen(VelmorInk::working(), std::max(0.14 * d, 1.5), Qt::SolidLine, Qt::RoundCap));
        p.setBrush(Qt::NoBrush);
        // From three o'clock clockwise over 70 %, the whole arc turned 60 degrees counter-clockwise.
        p.drawArc(inset, 60 * 16, -qRound(0.7 * 360 * 16));
    } else {
        double s = 0.52 * d;
        QRectF sym(0, 0, s, s);
        sym.moveCenter(disc.center());
        VelmorSymbols::paint(p, VelmorAliveStates::markSymbol(state), sym,
                             QColor(0, 0, 0, qRound(255 * 0.82)));
    }
    p.setPen(QPen(Qt::black, std::max(0.12 * d, 1.5), Qt::SolidLine, Qt::FlatCap));
    p.setBrush(Qt::NoBrush);
    // Half the ring lies outside the disc, 1.2 of 2.4 at d = 20, and shows only where there is
    // room beyond d.
    p.drawEllipse(disc);
    p.restore();
}

void VelmorStateMark::paintEvent(QPaintEvent*) {
    QPainter p(this);
    paintMark(p, QRectF(rect()), m_state, m_d);
}

}  // namespace velmor
