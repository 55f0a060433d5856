/*
 * Paints one of five status marks, chosen at construction, as vector shapes scaled to the diameter
 * m_d. Three marks share a tinted disc with a symbol on it; the other two are bare rings, one with
 * a partial arc and one dashed.
 */
#include "Velmor/ui/VelmorPhaseMark.h"

#include <QPainter>

#include "Velmor/ui/VelmorInk.h"
#include "Velmor/ui/VelmorSymbols.h"

namespace velmor {

VelmorPhaseMark::VelmorPhaseMark(Mark mark, double d, QWidget* parent)
    : QWidget(parent), m_mark(mark), m_d(d) {
    setObjectName("phaseMark");
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void VelmorPhaseMark::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QRectF box(0, 0, m_d, m_d);
    // The square stays m_d wide and is centred, so a widget given more room than its size hint
    // does not stretch the mark.
    box.moveCenter(QRectF(rect()).center());
    // One colour serves twice: at 0.18 alpha for the disc, in full for the symbol, whose side is
    // scale times m_d.
    auto discWith = [&](const QColor& c, const char* symbol, double scale) {
        p.setPen(Qt::NoPen);
        p.setBrush(VelmorInk::withAlpha(c, 0.18));
        p.drawEllipse(box);
        QRectF s(0, 0, scale * m_d, scale * m_d);
        s.moveCenter(box.center());
        VelmorSymbols::paint(p, symbol, s, c);
    };
    QRectF ring = box.adjusted(1, 1, -1, -1);  // strokes stay inside the square
    switch (m_mark) {
        case Mark::Done:
            discWith(VelmorInk::green(), "checkmark", 0.5);
            break;
        case Mark::Failed:
            discWith(VelmorInk::red(), "xmark", 0.45);
            break;
        case Mark::Needs:
            discWith(VelmorInk::amber(), "exclamationmark", 0.5);
            break;
        case Mark::Underway:
            p.setBrush(Qt::NoBrush);
            p.setPen(QPen(VelmorInk::withAlpha(VelmorInk::working(), 0.25), 2, Qt::SolidLine, Qt::FlatCap));
            p.drawEllipse(ring);
            p.setPen(QPen(VelmorInk::working(), 2, Qt::SolidLine, Qt::RoundCap));
            // Qt counts arcs in sixteenths of a degree from three o'clock, negative being
            // clockwise: 0.3 * 360 * 16 = 1728, a sweep of 108 degrees.
            p.drawArc(ring, 0, -qRound(0.3 * 360 * 16));
            break;
        case Mark::Waiting: {
            QPen pen(VelmorInk::withAlpha(Qt::white, 0.18), 1.5);
            // Dividing by the pen width gives dashes and gaps 2.5 units long.
            pen.setDashPattern({2.5 / 1.5, 2.5 / 1.5});  // dash lengths are in pen widths
            p.setBrush(Qt::NoBrush);
            p.setPen(pen);
            p.drawEllipse(box.adjusted(0.75, 0.75, -0.75, -0.75));
            break;
        }
    }
}

}  // namespace velmor
