#include "Velmor/island/IslandCompactCount.h"

#include <QPainter>

#include "Velmor/island/IslandBadge.h"
#include "Velmor/island/IslandBoard.h"
#include "Velmor/island/IslandNeighbours.h"
#include "Velmor/island/IslandPalette.h"

namespace velmor {

IslandCompactCount::IslandCompactCount(const IslandContext& context, QWidget* parent)
    : QWidget(parent), m_context(context) {
    connect(&context.board, &IslandBoard::changed, this, &IslandCompactCount::refresh);
    connect(&context.board, &IslandBoard::cardsChanged, this, &IslandCompactCount::refresh);
    connect(&context.neighbours, &IslandNeighbours::restingChanged, this, &IslandCompactCount::refresh);
    refresh();
}

int IslandCompactCount::total() const {
    return m_context.neighbours.storeNeeds() + m_context.board.needsCount();
}

void IslandCompactCount::refresh() {
    const int n = total();
    const QString tip = n > 0 ? QString("%1 waiting on you").arg(n) : QString("Nothing needs you");
    setToolTip(tip);
    setAccessibleName(tip);
    update();
}

void IslandCompactCount::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (!m_started) {
        m_started = true;
        IslandNeighbours::run(m_context.neighbours.storeStart);
    }
}

void IslandCompactCount::paintEvent(QPaintEvent*) {
    const int n = total();
    const bool ring = IslandNeighbours::ask(m_context.neighbours.storeHasRingDecision);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // A centred row, 5 points apart: the badge, then the ring.
    const double badgeW = n > 0 ? 18 : 0;
    const double ringW = ring ? 14 : 0;
    const double rowW = badgeW + ringW + (n > 0 && ring ? 5 : 0);
    double x = (width() - rowW) / 2;
    const double y = (height() - 14) / 2.0;
    if (n > 0) {
        paintIslandBadge(p, QRectF(x, y, badgeW, 14), n, font());
        x += badgeW + 5;
    }
    if (ring) {
        const int days =
            m_context.neighbours.ringDaysToRevisit ? m_context.neighbours.ringDaysToRevisit() : 0;
        QPen pen(IslandPalette::inkAmber(), 1.6);
        p.setPen(pen);
        p.setBrush(Qt::NoBrush);
        p.drawEllipse(QRectF(x + 0.8, y + 0.8, 12.4, 12.4));
        QFont f = font();
        f.setPixelSize(7);
        p.setFont(f);
        p.drawText(QRectF(x, y, 14, 14), Qt::AlignCenter, QString::number(days));
    }
}

}  // namespace velmor
