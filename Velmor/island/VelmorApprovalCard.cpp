/*
 * Builds the card for one approval request from top to bottom: heading, the detail in a box of
 * measured height, the rules Always would save, and the buttons. The constructor does all the
 * layout from its own copy of the request, and BoardCardModel decides the wording and which
 * optional parts appear. Each button's answer goes to the board under the request's id, but only
 * once clickAllowed accepts the time since the card was built.
 */
#include "Velmor/island/VelmorApprovalCard.h"

#include <QFontDatabase>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QTextDocument>
#include <QTextEdit>
#include <QVBoxLayout>
#include <cmath>
#include <memory>

#include "Velmor/core/Clock.h"
#include "Velmor/island/BoardCardModel.h"
#include "Velmor/island/CardWidgets.h"
#include "Velmor/island/IslandBoard.h"
#include "Velmor/island/IslandPalette.h"
#include "Velmor/ui/InkText.h"
#include "Velmor/ui/VelmorFonts.h"
#include "Velmor/ui/VelmorLeftToRight.h"
#include "Velmor/ui/VelmorToolTip.h"

namespace velmor {

using CardWidgets::hex;

// m_shownAt is read as the card is built, so a card built anew for the same request starts its
// click delay again.
VelmorApprovalCard::VelmorApprovalCard(BoardApproval approval, const IslandContext& context, QWidget* parent)
    : QWidget(parent), m_approval(std::move(approval)), m_context(context), m_shownAt(context.clock.now()) {
    const bool plan = m_approval.tool == "ExitPlanMode";
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(10);

    std::optional<QString> trailing;
    if (auto t = BoardCardModel::approvalTrailing(m_approval.waiting)) {
        trailing = QString::fromStdString(*t);
    }
    column->addWidget(CardWidgets::head(QString::fromStdString(BoardCardModel::shown(m_approval.folder)),
                                        QString::fromStdString(BoardCardModel::approvalWhat(m_approval.tool)),
                                        trailing, this));
    if (auto line = BoardCardModel::inTerminalLine(m_approval.inTerminal)) {
        column->addWidget(inkLabel(QString::fromStdString(*line), systemFont(11), IslandPalette::cardDim(),
                                   InkLabel{.holdsColour = true, .name = "approvalInTerminal"}, this));
    }

    // The box and the hint below both use this one string, so the hint is worked out from the text
    // the reader sees.
    const std::string shownDetail = BoardCardModel::shown(m_approval.detail);

    // What Claude Code asks to run, shown as it stands: never read as markup. A word longer than
    // the line breaks at the box's edge instead of running past it unseen.
    auto* detail = new QTextEdit(this);
    detail->setObjectName("approvalDetail");
    detail->setReadOnly(true);
    detail->setAcceptRichText(false);
    detail->setPlainText(QString::fromStdString(shownDetail));
    layOutLeftToRight(detail->document());
    detail->setTextInteractionFlags(Qt::TextSelectableByMouse);
    detail->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    // A plan is set in the default font; every other tool's detail gets the fixed-width one. Both
    // are 12 pixels.
    QFont font = plan ? QFont() : QFontDatabase::systemFont(QFontDatabase::FixedFont);
    font.setPixelSize(12);
    detail->setFont(font);
    // The document's text, font and margin must be in place before it is cloned below, or the
    // measured height would belong to a different layout.
    detail->document()->setDefaultFont(font);
    detail->document()->setDocumentMargin(10);
    detail->setFrameShape(QFrame::NoFrame);
    // No sideways scrolling is needed, as long words break at the edge; text beyond the box's
    // height is reached by scrolling down.
    detail->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    detail->setStyleSheet(QString("QTextEdit { color:%1; background:%2; border:none; border-radius:4px; }")
                              .arg(hex(IslandPalette::cardText()), hex(IslandPalette::white(0.04))));
    CardWidgets::thinScrollBar(detail);
    const int cap = BoardCardModel::detailMaxHeight(m_approval.tool);
    // Measured on a copy: the box lays its own document out at its width once shown.
    std::unique_ptr<QTextDocument> measure(detail->document()->clone());
    // The height depends on this width, since it decides where lines wrap. It has to stay in step
    // with the width the box really gets in the card.
    measure->setTextWidth(590);
    // Rounded up with 2 pixels to spare. Five lines of 15 pixels and two margins of 10 make 95, so
    // needed is 97.
    const int needed = static_cast<int>(std::ceil(measure->size().height())) + 2;
    // Short text gets a box of its own height; longer text stops at the tool's cap and scrolls.
    detail->setFixedHeight(std::min(cap, needed));
    column->addWidget(detail);

    // Whatever makes the text taller than its box (wrapping, breaks of any kind) gets the hint.
    const int lineHeight = std::max(1, QFontMetrics(font).lineSpacing());
    // Takes the 2 spare pixels and both 10-pixel margins off again: 97 leaves 75, which at 15 a
    // line is 5 lines. This counts lines after wrapping, not the line breaks in the text. Change
    // it together with the document margin or the spare pixels above.
    const int drawnLines = std::max(0, needed - 2 - 20) / lineHeight;
    if (auto hint = BoardCardModel::longDetailHint(shownDetail, drawnLines, needed > cap)) {
        column->addWidget(inkLabel(QString::fromStdString(*hint), systemFont(11), IslandPalette::cardDim(),
                                   InkLabel{.holdsColour = true, .name = "approvalHint"}, this));
    }
    // Both blocks that depend on this read m_approval.always without a check, so showsAlways may
    // be true only when that value is set.
    const bool always = BoardCardModel::showsAlways(m_approval);
    if (always) {
        // What Always would save, one rule a line, in the card's own type: the rules are sentences
        // to read, not commands to copy.
        auto* saves = new QWidget(this);
        saves->setObjectName("approvalAlways");
        auto* list = new QVBoxLayout(saves);
        list->setContentsMargins(0, 0, 0, 0);
        list->setSpacing(2);
        list->addWidget(inkLabel("Always also saves:", systemFont(11), IslandPalette::cardSoft(),
                                 InkLabel{.holdsColour = true, .name = "approvalAlwaysTitle"}, saves));
        // Empty lines are dropped so that no bullet stands alone: "a\n\nb\n" makes two rows.
        const QStringList rules =
            QString::fromStdString(BoardCardModel::shown(*m_approval.always)).split('\n', Qt::SkipEmptyParts);
        for (const QString& rule : rules) {
            auto* row = new QHBoxLayout();
            row->setContentsMargins(0, 0, 0, 0);
            row->setSpacing(6);
            auto* mark = inkLabel(QString::fromUtf8("•"), systemFont(11), IslandPalette::cardSoft(),
                                  InkLabel{.holdsColour = true}, saves);
            mark->setAlignment(Qt::AlignTop);
            row->addWidget(mark, 0, Qt::AlignTop);
            // The stretch of 1 gives the rule the rest of the row to wrap in, while its bullet
            // stays beside the first line.
            row->addWidget(
                inkLabel(
                    rule, systemFont(11), IslandPalette::cardSoft(),
                    InkLabel{
                        .wrap = true, .selectable = true, .holdsColour = true, .name = "approvalAlwaysRule"},
                    saves),
                1);
            list->addLayout(row);
        }
        column->addWidget(saves);
    }

    auto* buttons = new QHBoxLayout();
    buttons->setSpacing(8);
    m_terminal = CardWidgets::terminalButton(
        QString::fromStdString(BoardCardModel::terminalLabel(m_approval.host)), this);
    // Has its own handler instead of calling decide(), because the host must be activated only
    // when the click was accepted.
    connect(m_terminal, &QPushButton::clicked, this, [this] {
        // Dropping the request is an answer too: a click meant for what the card replaced must not give it.
        if (!BoardCardModel::clickAllowed(m_shownAt, m_context.clock.now())) return;
        // The host is copied and the board fetched before the answer is given. Nothing after
        // board.decide reads the card's members, so the activation does not depend on the card
        // outliving its answer.
        const auto host = m_approval.host;
        IslandBoard& board = m_context.board;
        board.decide(HookAnswer::Terminal, m_approval.id);
        // Without a known host the request still goes to the terminal, but no window is brought
        // forward.
        if (host) {
            board.activateHost(*host);
        }
    });
    buttons->addWidget(m_terminal);
    // Keeps the terminal button at the left and pushes the answers to the right edge. Terminal and
    // Deny are on every card; Always and Allow each depend on their own test.
    buttons->addStretch(1);
    m_deny = CardWidgets::button("Deny", IslandPalette::white(0.10), IslandPalette::cardRed(), true, this);
    connect(m_deny, &QPushButton::clicked, this, [this] { decide(HookAnswer::Deny); });
    buttons->addWidget(m_deny);
    if (always) {
        m_always =
            CardWidgets::button("Always", IslandPalette::white(0.10), IslandPalette::cardText(), true, this);
        setPlainToolTip(m_always, "Allow, and save: " + QString::fromStdString(*m_approval.always));
        connect(m_always, &QPushButton::clicked, this, [this] { decide(HookAnswer::Always); });
        buttons->addWidget(m_always);
    }
    // A detail cut short cannot be read whole here: it is answered in the terminal or denied.
    if (BoardCardModel::offersAllow(m_approval)) {
        m_allow = CardWidgets::button(QString::fromStdString(BoardCardModel::allowTitle(m_approval.tool)),
                                      IslandPalette::cardAmber(), Qt::black, true, this);
        m_allow->setObjectName("allowButton");
        connect(m_allow, &QPushButton::clicked, this, [this] { decide(HookAnswer::Allow); });
        buttons->addWidget(m_allow);
    }
    column->addLayout(buttons);
}

// Shared by Deny, Always and Allow. A click that comes too early is dropped without an answer: the
// request stays open and the button can be pressed again.
void VelmorApprovalCard::decide(HookAnswer answer) {
    if (!BoardCardModel::clickAllowed(m_shownAt, m_context.clock.now())) {
        return;
    }
    m_context.board.decide(answer, m_approval.id);
}

}  // namespace velmor
