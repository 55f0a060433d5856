#include "Velmor/island/IslandCardView.h"

#include <QLabel>
#include <QTimer>

#include "Velmor/island/BoardCardModel.h"
#include "Velmor/island/IslandBoard.h"
#include "Velmor/island/IslandNeighbours.h"
#include "Velmor/island/IslandPalette.h"
#include "Velmor/island/VelmorBoardCard.h"
#include "Velmor/island/VelmorIsland.h"

namespace velmor {

IslandCardView::IslandCardView(const IslandContext& context,
                               std::function<QWidget*(QWidget*)> makeReminderCard, QWidget* parent)
    : QWidget(parent), m_context(context), m_makeReminderCard(std::move(makeReminderCard)) {
    m_boardCard = new VelmorBoardCard(context, this);
    connect(m_boardCard, &VelmorBoardCard::contentChanged, this, &IslandCardView::choose);
    connect(&context.board, &IslandBoard::cardsChanged, this, &IslandCardView::choose);
    connect(&context.neighbours, &IslandNeighbours::reminderChanged, this, &IslandCardView::choose);
    choose();
}

void IslandCardView::choose() {
    // Writing the card height re-lays the panel out; a nested pass must not measure again.
    if (m_choosing) {
        return;
    }
    m_choosing = true;
    const bool reminder = BoardCardModel::showsPermissionCard(
        IslandNeighbours::ask(m_context.neighbours.reminderPermissionShows),
        m_context.board.approval().has_value(), m_context.board.question().has_value());
    if (reminder && !m_reminderCard) {
        if (m_makeReminderCard) {
            m_reminderCard = m_makeReminderCard(this);
        } else {
            auto* label = new QLabel("Let Velmor show notifications?", this);
            label->setStyleSheet(
                QString("color:%1; font-size:13px; padding:12px;").arg(IslandPalette::text().name()));
            m_reminderCard = label;
        }
    }
    if (m_reminderCard) {
        m_reminderCard->setVisible(reminder);
    }
    m_boardCard->setVisible(!reminder);
    m_showsReminder = reminder;
    measure();
    m_choosing = false;
}

void IslandCardView::measure() {
    QWidget* shown = m_showsReminder ? m_reminderCard : m_boardCard;
    if (!shown) {
        return;
    }
    double height = 0;
    if (m_showsReminder || m_boardCard->content()) {
        shown->adjustSize();
        height = shown->sizeHint().height();
    }
    shown->resize(shown->width(), shown->sizeHint().height());
    if (BoardCardModel::writesCardHeight(m_context.island.cardHeight(), height)) {
        m_context.island.setCardHeight(height);
    }
}

}  // namespace velmor
