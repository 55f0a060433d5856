/*
 * Keeps one widget on screen for whatever the sessions board currently puts first, and replaces it
 * when that changes. A board signal leads to refresh(), which runs refreshOnce() until no further
 * pass is asked for. Each pass picks the kind of card, reduces it to an identity string and stops
 * there if the string is the one already shown. Otherwise the old content is retired, build()
 * makes the new one, and contentChanged() tells listeners the size may differ. Button handlers
 * pass the user's choice back to the board by card id.
 */
#include "Velmor/island/VelmorBoardCard.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>
#include <chrono>

#include "Velmor/core/Clock.h"
#include "Velmor/island/CardWidgets.h"
#include "Velmor/island/IslandBoard.h"
#include "Velmor/island/IslandPalette.h"
#include "Velmor/island/VelmorApprovalCard.h"
#include "Velmor/island/VelmorNoticeCard.h"
#include "Velmor/island/VelmorQuestionCard.h"
#include "Velmor/linkview/VelmorHelperCard.h"
#include "Velmor/ui/InkText.h"
#include "Velmor/ui/VelmorFonts.h"
#include "Velmor/ui/VelmorLeftToRight.h"
#include "Velmor/ui/VelmorRetire.h"
#include "Velmor/ui/VelmorSymbols.h"

namespace velmor {

using CardWidgets::hex;

VelmorBoardCard::VelmorBoardCard(const IslandContext& context, QWidget* parent)
    : QWidget(parent), m_context(context) {
    setFixedWidth(kWidth);
    m_layout = new QVBoxLayout(this);
    m_layout->setContentsMargins(14, 6, 14, 4);
    m_layout->setSpacing(0);
    // Connected before the first refresh, so a change published while the first card is being made
    // reaches refresh() and is queued as another pass.
    connect(&context.board, &IslandBoard::cardsChanged, this, &VelmorBoardCard::refresh);
    refresh();
}

// Builds the key that decides whether the widget can stay. The leading letter separates the kinds,
// so a helper card and an approval with the same id still differ. It reads m_shown and
// dereferences the matching board value unchecked, so m_shown must have been chosen from the
// board's present state.
std::string VelmorBoardCard::identity() const {
    const IslandBoard& board = m_context.board;
    switch (m_shown) {
        case BoardCardModel::Shown::Helper:
            return "h" + board.cards().front().id;
        case BoardCardModel::Shown::Approval: {
            const auto a = board.approval();
            // The waiting count and the terminal flag are part of the key because a change in
            // either needs a new card: id "p7" with waiting 2 and inTerminal 0 gives "ap7/2/0",
            // and a third waiting request gives "ap7/3/0".
            return "a" + a->id + "/" + std::to_string(a->waiting) + "/" + std::to_string(a->inTerminal);
        }
        case BoardCardModel::Shown::Question: {
            const auto q = board.question();
            std::string id = "q" + q->sessionId;
            // One session can ask again under the same session id, so the question texts join the
            // key and a new ask replaces the old card.
            for (const auto& item : q->ask.questions) {
                id += "\n" + item.question;
            }
            return id;
        }
        case BoardCardModel::Shown::Note:
            return "n" + *board.note();
        case BoardCardModel::Shown::Finished:
            // A finished notice is told apart by the moment it was raised, so a second notice from
            // the same session gets its own card.
            return "f" + std::to_string(unixSeconds(board.finished()->at));
        case BoardCardModel::Shown::Nothing:
            return {};
    }
    return {};
}

// Retired widgets still awaiting their deferred delete are deleted here, while m_context is alive,
// since members go after this body. Those already gone read as null, and deleting null does
// nothing.
VelmorBoardCard::~VelmorBoardCard() {
    for (const QPointer<QWidget>& w : m_retired) delete w.data();
}

void VelmorBoardCard::refresh() {
    // Making a card can publish the board again; that pass runs after this one, never inside it.
    if (m_refreshing) {
        m_refreshAgain = true;
        return;
    }
    m_refreshing = true;
    do {
        // Cleared before the pass, not after it, so a request raised during the pass survives to
        // the loop test. Several requests in one pass fold into a single extra pass.
        m_refreshAgain = false;
        refreshOnce();
    } while (m_refreshAgain);
    m_refreshing = false;
}

void VelmorBoardCard::refreshOnce() {
    const IslandBoard& board = m_context.board;
    // Must come before identity(), which switches on m_shown. Each argument says whether that kind
    // has something to show.
    m_shown = BoardCardModel::choose(!board.cards().empty(), board.approval().has_value(),
                                     board.question().has_value(), board.note().has_value(),
                                     board.finished().has_value());
    const std::string id = identity();
    // An equal key is enough only if a widget exists exactly when one is due. On the first pass
    // with an empty board the key is "" like the initial m_identity, there is no content and none
    // is due, so it returns without emitting contentChanged().
    if (id == m_identity && (m_content != nullptr) == (m_shown != BoardCardModel::Shown::Nothing)) {
        return;
    }
    m_identity = id;
    if (m_content) {
        // Out of the tree at once: a card on its way out can neither be seen nor clicked.
        retireWidget(m_content);
        // Drops entries whose widgets have since been deleted, so the list does not grow with each
        // card shown.
        std::erase_if(m_retired, [](const QPointer<QWidget>& w) { return w.isNull(); });
        m_retired.emplace_back(m_content);
        m_content = nullptr;
    }
    m_content = build();
    if (m_content) {
        m_layout->addWidget(m_content);
        // A child added to a shown card is shown only on the next turn; the height is measured now.
        m_content->show();
    }
    // Resized before the signal so that listeners measure the new height. This also runs when the
    // last card has gone and nothing replaces it.
    adjustSize();
    emit contentChanged();
}

// Makes the widget for m_shown as a child of this card, which owns it, and returns null when there
// is nothing to show. The optionals are dereferenced unchecked, relying on refreshOnce() having
// just chosen m_shown from the same board.
QWidget* VelmorBoardCard::build() {
    IslandBoard& board = m_context.board;
    switch (m_shown) {
        case BoardCardModel::Shown::Nothing:
            return nullptr;
        case BoardCardModel::Shown::Approval:
            return new VelmorApprovalCard(*board.approval(), m_context, this);
        case BoardCardModel::Shown::Question:
            return new VelmorQuestionCard(*board.question(), m_context, this);
        case BoardCardModel::Shown::Finished:
            return new VelmorNoticeCard(*board.finished(), m_context, this);
        case BoardCardModel::Shown::Note: {
            // One row from the leading edge: the note's mark and its words, both soft.
            auto* row = new QWidget(this);
            auto* layout = new QHBoxLayout(row);
            layout->setContentsMargins(0, 0, 0, 0);
            layout->setSpacing(8);
            auto* mark = new QLabel(row);
            mark->setObjectName("noteMark");
            mark->setPixmap(VelmorSymbols::pixmap("checkmark.circle", 13, IslandPalette::cardSoft(),
                                                  row->devicePixelRatioF()));
            auto* text =
                inkLabel(QString::fromStdString(BoardCardModel::shown(*board.note())), systemFont(13),
                         IslandPalette::cardSoft(),
                         InkLabel{.elide = Qt::ElideRight, .holdsColour = true, .name = "noteText"}, row);
            layout->addWidget(mark, 0, Qt::AlignVCenter);
            // The stretch gives the text all the width the mark leaves, and beyond that it elides.
            layout->addWidget(text, 1, Qt::AlignVCenter);
            return row;
        }
        case BoardCardModel::Shown::Helper: {
            // Copies the list and its first card, so building does not depend on the board's list
            // staying unchanged. The handlers below likewise keep the id by value and not a
            // reference into the list.
            const auto cards = board.cards();
            const IslandHelperCard card = cards.front();
            if (card.facts) {
                // The island's clock drives the card's half-second guard.
                Clock& clock = m_context.clock;
                // Turns the clock's seconds, a double, into a steady_clock time point: 12.5
                // becomes the point 12.5 s after that clock's epoch. Such points are good for
                // differences among themselves, not for comparison with the real
                // steady_clock::now().
                auto now = [&clock] {
                    return std::chrono::steady_clock::time_point(
                        std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                            std::chrono::duration<double>(clock.now())));
                };
                return new VelmorHelperCard(
                    *card.facts, int(cards.size()), true,
                    [&board, id = card.id](CardChoice choice) { board.answerHelperCard(id, choice); }, this,
                    now);
            }
            auto* box = new QWidget(this);
            auto* column = new QVBoxLayout(box);
            column->setContentsMargins(0, 0, 0, 0);
            column->setSpacing(10);
            std::optional<QString> trailing;
            // The count includes the card on show: three cards read "3 waiting", and a single card
            // shows no count.
            if (cards.size() >= 2) {
                trailing = QString::number(cards.size()) + " waiting";
            }
            column->addWidget(CardWidgets::head(
                "Velmor", QString::fromStdString(BoardCardModel::shown(card.title)), trailing, box));
            if (!card.detail.empty()) {
                auto* detail = inkLabel(QString::fromStdString(BoardCardModel::shown(card.detail)),
                                        systemFont(12), IslandPalette::cardText(),
                                        InkLabel{.wrap = true, .yields = true, .holdsColour = true}, box);
                layOutLeftToRight(detail);
                column->addWidget(detail);
            }
            auto* buttons = new QHBoxLayout();
            buttons->addStretch(1);
            for (const IslandHelperChoice& choice : card.choices) {
                auto* b =
                    CardWidgets::button(QString::fromStdString(choice.label), IslandPalette::white(0.10),
                                        IslandPalette::cardText(), true, box);
                // The id and choice are captured by value because the loop variable and the local
                // card are gone by the time of a click. The answer therefore names the card that
                // was drawn, even if another is now first on the board.
                connect(b, &QPushButton::clicked, this,
                        [&board, id = card.id, c = choice.choice] { board.answerHelperCard(id, c); });
                buttons->addWidget(b);
            }
            column->addLayout(buttons);
            return box;
        }
    }
    return nullptr;
}

}  // namespace velmor
