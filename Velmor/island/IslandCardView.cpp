/*
 * Keeps the island's card height in step with the board card. A change of the card's content or of
 * the board's cards runs choose(), which guards against re-entry and calls measure().
 */
#include "Velmor/island/IslandCardView.h"

#include "Velmor/island/BoardCardModel.h"
#include "Velmor/island/IslandBoard.h"
#include "Velmor/island/VelmorBoardCard.h"
#include "Velmor/island/VelmorIsland.h"

namespace velmor {

IslandCardView::IslandCardView(const IslandContext& context, QWidget* parent)
    : QWidget(parent), m_context(context) {
    m_boardCard = new VelmorBoardCard(context, this);
    connect(m_boardCard, &VelmorBoardCard::contentChanged, this, &IslandCardView::choose);
    connect(&context.board, &IslandBoard::cardsChanged, this, &IslandCardView::choose);
    // The first measurement is taken here, without waiting for a signal.
    choose();
}

void IslandCardView::choose() {
    // Writing the card height re-lays the panel out; a nested pass must not measure again.
    if (m_choosing) {
        return;
    }
    m_choosing = true;
    measure();
    m_choosing = false;
}

// A card without content counts as height 0. A direct call skips the guard in choose(), and the
// height is written only when BoardCardModel::writesCardHeight() accepts the change.
void IslandCardView::measure() {
    double height = 0;
    if (m_boardCard->content()) {
        m_boardCard->adjustSize();
        height = m_boardCard->sizeHint().height();
    }
    m_boardCard->resize(m_boardCard->width(), m_boardCard->sizeHint().height());
    if (BoardCardModel::writesCardHeight(m_context.island.cardHeight(), height)) {
        m_context.island.setCardHeight(height);
    }
}

}  // namespace velmor
