/*
 * Builds a card in three parts: a head, a scrolling list of questions with their option rows, and
 * a bottom row holding the terminal and send buttons. The constructor makes the widgets once.
 * After that a click on an option runs pickOption, which changes m_picks, and then refresh, which
 * sets the rows and the send button from m_picks. An index means the same question in m_picks,
 * m_options and the question record, so the three must stay in step.
 */
#include "Velmor/island/VelmorQuestionCard.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include "Velmor/island/BoardCardModel.h"
#include "Velmor/island/CardWidgets.h"
#include "Velmor/island/IslandBoard.h"
#include "Velmor/island/IslandOptionRow.h"
#include "Velmor/island/IslandPalette.h"
#include "Velmor/ui/InkText.h"
#include "Velmor/ui/VelmorFonts.h"

namespace velmor {

// The picks are made from m_question, not from the parameter, which has been moved from by then.
// This relies on m_question being declared before m_picks in the class.
VelmorQuestionCard::VelmorQuestionCard(BoardQuestion question, const IslandContext& context, QWidget* parent)
    : QWidget(parent),
      m_question(std::move(question)),
      m_context(context),
      m_picks(BoardCardModel::freshPicks(m_question)) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);
    column->addWidget(CardWidgets::head(
        QString::fromStdString(BoardCardModel::shown(m_question.folder)),
        QString::fromStdString(BoardCardModel::questionWhat(m_question.ask.questions.size())), std::nullopt,
        this));

    // Made without a parent because setWidget below hands it to the scroll area, which then owns
    // it.
    auto* inner = new QWidget();
    auto* blocks = new QVBoxLayout(inner);
    blocks->setContentsMargins(0, 0, 0, 0);
    blocks->setSpacing(12);
    // Sized before the loop so that a question without options still has its own, empty, entry.
    m_options.resize(m_question.ask.questions.size());
    for (std::size_t i = 0; i < m_question.ask.questions.size(); ++i) {
        const AskQuestionItem& item = m_question.ask.questions[i];
        // The labels get no parent here; they become children of the inner widget when the block
        // is added to its layout at the end of the pass.
        auto* block = new QVBoxLayout();
        block->setSpacing(6);
        if (!item.header.empty()) {
            block->addWidget(inkLabel(QString::fromStdString(BoardCardModel::shown(item.header)).toUpper(),
                                      systemFont(10, QFont::DemiBold), IslandPalette::cardDim(),
                                      InkLabel{.holdsColour = true}));
        }
        auto* text =
            inkLabel(QString::fromStdString(BoardCardModel::shown(item.question)), systemFont(13),
                     IslandPalette::cardText(), InkLabel{.wrap = true, .yields = true, .holdsColour = true});
        text->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        block->addWidget(text);
        for (const AskQuestionOption& option : item.options) {
            auto* row = new IslandOptionRow(QString::fromStdString(BoardCardModel::shown(option.label)),
                                            QString::fromStdString(BoardCardModel::shown(option.description)),
                                            item.multiSelect, inner);
            // The option's label is captured and stored as it came, while the row shows the text
            // from shown(). Picks are compared by the raw label, so the two must not be swapped.
            connect(row, &QAbstractButton::clicked, this, [this, i, l = option.label] { pickOption(i, l); });
            block->addWidget(row);
            m_options[i].emplace_back(option.label, row);
        }
        blocks->addLayout(block);
    }
    auto* scroll = new QScrollArea(this);
    scroll->setWidget(inner);
    // The scroll area paints its widget's background by default; the card is drawn on black.
    inner->setAutoFillBackground(false);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setStyleSheet("QScrollArea { background:transparent; }");
    CardWidgets::thinScrollBar(scroll);
    scroll->viewport()->setAutoFillBackground(false);
    // The same width is used in fitScroll to work out the wrapped height; change both together.
    inner->setFixedWidth(590);
    m_inner = inner;
    m_scroll = scroll;
    column->addWidget(scroll);

    auto* buttons = new QHBoxLayout();
    m_terminal = CardWidgets::terminalButton(
        QString::fromStdString(BoardCardModel::terminalLabel(m_question.host)), this);
    connect(m_terminal, &QPushButton::clicked, this, [this] {
        // The host and the board are taken into locals before the question is closed, so nothing
        // after closeQuestion reads this card, even if closing it deletes it.
        const auto host = m_question.host;
        IslandBoard& board = m_context.board;
        board.closeQuestion();
        if (host) {
            board.activateHost(*host);
        }
    });
    buttons->addWidget(m_terminal);
    buttons->addStretch(1);
    m_send = CardWidgets::button("", IslandPalette::cardAmber(), Qt::black, false, this);
    m_send->setObjectName("sendButton");
    connect(m_send, &QPushButton::clicked, this, [this] {
        // The test that enables the button is made again on the click, so an incomplete set of
        // picks is not sent whatever state the button is in.
        if (BoardCardModel::canSend(m_picks, m_question.ask.questions.size())) {
            m_context.board.answer(m_picks);
        }
    });
    buttons->addWidget(m_send);
    column->addLayout(buttons);
    // Gives the send button, made with an empty title, its first text and state. The height is
    // measured last, once all rows are in the layout.
    refresh();
    fitScroll();
}

// The question list is only as tall as its content, at most 450 points.
void VelmorQuestionCard::fitScroll() {
    QWidget* inner = m_inner;
    // Styled options report their padded size only once polished.
    inner->ensurePolished();
    for (QWidget* child : inner->findChildren<QWidget*>()) {
        child->ensurePolished();
    }
    QLayout* innerLayout = inner->layout();
    // Drops sizes the layout cached before the polish, so the measurement below uses the new ones.
    innerLayout->invalidate();
    innerLayout->activate();
    // Wrapped text makes the height depend on the width, so the larger of the two measures counts.
    // A content of 300 gives a scroll area of 302; one of 600 is held at 450 and scrolls.
    const int contentHeight = std::max(
        innerLayout->hasHeightForWidth() ? innerLayout->heightForWidth(590) : 0, inner->sizeHint().height());
    m_scroll->setFixedHeight(std::min(450, contentHeight + 2));
}

// Expects the raw label. When two options of a question share a label, the first row is returned.
IslandOptionRow* VelmorQuestionCard::optionButton(std::size_t index, const std::string& label) const {
    if (index >= m_options.size()) {
        return nullptr;
    }
    for (const auto& [name, button] : m_options[index]) {
        if (name == label) {
            return button;
        }
    }
    return nullptr;
}

// An index past the last question changes nothing. All rows are set again afterwards, so a pick
// that also alters another row's state shows at once.
void VelmorQuestionCard::pickOption(std::size_t index, const std::string& label) {
    if (index >= m_question.ask.questions.size()) {
        return;
    }
    BoardCardModel::pick(m_picks, index, m_question.ask.questions[index], label);
    refresh();
}

void VelmorQuestionCard::refresh() {
    for (std::size_t i = 0; i < m_options.size(); ++i) {
        for (const auto& [label, row] : m_options[i]) {
            row->setChosen(BoardCardModel::isPicked(m_picks, i, label));
        }
    }
    const std::size_t total = m_question.ask.questions.size();
    m_send->setText(QString::fromStdString(BoardCardModel::sendTitle(m_picks, total)));
    CardWidgets::setButtonEnabled(m_send, IslandPalette::cardAmber(), Qt::black,
                                  BoardCardModel::canSend(m_picks, total));
}

}  // namespace velmor
