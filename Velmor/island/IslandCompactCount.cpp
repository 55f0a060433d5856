/*
 * Adds the summary store's needs to the board's and shows the sum as a badge, with a ring beside
 * it. The board's and the neighbours' signals all lead to the same refresh(), which reads every
 * source afresh, so their order does not matter. The store is started by the first show event, not
 * by construction.
 */
#include "Velmor/island/IslandCompactCount.h"

#include <QHBoxLayout>

#include "Velmor/island/IslandBoard.h"
#include "Velmor/island/IslandNeighbours.h"
#include "Velmor/ui/VelmorCountBadge.h"
#include "Velmor/ui/VelmorRing.h"
#include "Velmor/ui/VelmorToolTip.h"

namespace velmor {

IslandCompactCount::IslandCompactCount(const IslandContext& context, QWidget* parent)
    : QWidget(parent), m_context(context) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(5);
    row->addStretch(1);
    m_badge = new VelmorCountBadge(0, 14, this);
    m_ring = new VelmorRing(0, 14, 1.6, this);
    // The row reads as one item, its tooltip.
    m_badge->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_ring->setAttribute(Qt::WA_TransparentForMouseEvents);
    row->addWidget(m_badge, 0, Qt::AlignVCenter);
    row->addWidget(m_ring, 0, Qt::AlignVCenter);
    row->addStretch(1);
    connect(&context.board, &IslandBoard::changed, this, &IslandCompactCount::refresh);
    connect(&context.board, &IslandBoard::cardsChanged, this, &IslandCompactCount::refresh);
    connect(&context.neighbours, &IslandNeighbours::restingChanged, this, &IslandCompactCount::refresh);
    refresh();
}

int IslandCompactCount::total() const {
    return m_context.neighbours.deps().storeNeedsCount() + m_context.board.needsCount();
}

// With 2 needs in the store and 1 on the board, the badge and the tooltip both say 3. At 0 the
// badge hides, yet the ring may stay, since it depends on the ring decision alone.
void IslandCompactCount::refresh() {
    const int n = total();
    const QString tip = n > 0 ? QString("%1 waiting on you").arg(n) : QString("Nothing needs you");
    setPlainToolTip(this, tip);
    setAccessibleName(tip);
    m_badge->setCount(n);
    m_badge->setVisible(n > 0);
    const IslandNeighbours::Deps& neighbours = m_context.neighbours.deps();
    const bool ring = neighbours.storeHasRingDecision();
    m_ring->setDays(neighbours.ringDaysToRevisit());
    m_ring->setVisible(ring);
}

void IslandCompactCount::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // A widget can be shown many times; the flag limits the start to the first.
    if (!m_started) {
        m_started = true;
        m_context.neighbours.deps().storeStart();
    }
}

}  // namespace velmor
