#include "Velmor/chatview/VelmorChatCard.h"

#include <QPainter>
#include <QVBoxLayout>

#include "Velmor/board/VelmorBoard.h"
#include "Velmor/linkview/VelmorHelperCard.h"
#include "Velmor/ui/VelmorRetire.h"

namespace velmor {

VelmorChatCard::VelmorChatCard(VelmorBoard& board, Answer answer, QWidget* parent, Clock now)
    : QWidget(parent), m_board(board), m_answer(std::move(answer)), m_now(std::move(now)) {
    m_column = new QVBoxLayout(this);
    m_column->setContentsMargins(0, 8, 0, 8);
    setMaximumWidth(620);
    connect(&board, &VelmorBoard::cardsChanged, this, &VelmorChatCard::sync);
    connect(&board, &VelmorBoard::approvalChanged, this, &VelmorChatCard::sync);
    connect(&board, &VelmorBoard::questionChanged, this, &VelmorChatCard::sync);
    // Empty until a card comes: the row takes no room and draws no hairline across the empty day.
    hide();
    sync();
}

void VelmorChatCard::sync() {
    const auto& cards = m_board.cards();
    std::optional<CardFacts> first;
    if (!cards.empty() && !m_board.approval() && !m_board.question()) first = cards.front().facts;
    const std::string id = first ? cards.front().id : std::string();
    if (id == m_shownId && (m_card != nullptr) == first.has_value()) return;
    // The card asking for this sync may be the one whose button is being clicked.
    retireWidget(m_card);
    m_card = nullptr;
    m_shownId = id;
    if (first) {
        m_card = new VelmorHelperCard(
            *first, static_cast<int>(cards.size()), true,
            [this, id](CardChoice choice) {
                const std::string answered = id;  // the lambda holding `id` may go with its card
                if (m_answer) m_answer(answered, choice);
            },
            this, m_now);
        m_column->addWidget(m_card);
    }
    setVisible(first.has_value());
}

void VelmorChatCard::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(QRect(0, 0, width(), 1), QColor("#2A2723"));
}

}  // namespace velmor
