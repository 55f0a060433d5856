/*
 * Builds one approval card from its CardFacts and passes the person's choice to the callback given
 * at construction. The constructor fixes the clock and the time shown, then build lays out the
 * whole card once; nothing here updates it afterwards. Wording and the set of buttons come from
 * CardWords, colours from CardInk. Each button's click goes through choose, which applies the time
 * guard before calling the callback. When the detail scrolls, a DetailFit helper keeps its box as
 * tall as the wrapped text needs, up to the cap.
 */
#include "Velmor/linkview/VelmorHelperCard.h"

#include <QColor>
#include <QEvent>
#include <QHBoxLayout>
#include <QKeySequence>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>
#include <algorithm>

#include "Velmor/ui/InkText.h"
#include "Velmor/ui/VelmorFonts.h"
#include "Velmor/ui/VelmorInk.h"
#include "Velmor/ui/VelmorLeftToRight.h"

namespace velmor {

namespace {

// The card's inks, the app's own: it draws on the dark island and chat page.
namespace CardInk {
const QColor& text() {
    return VelmorInk::title();
}
const QColor& soft() {
    return VelmorInk::cardSoft();
}
const QColor& dim() {
    return VelmorInk::cardDim();
}
const QColor& rule() {
    return VelmorInk::faint();
}
const QColor& amber() {
    return VelmorInk::amber();
}
const QColor& red() {
    return VelmorInk::red();
}
}  // namespace CardInk

// Returns a button without a parent; it gets one when its row joins the card's layout.
QPushButton* squareButton(const CardWords::Button& b) {
    auto* button = new QPushButton(QString::fromStdString(b.title));
    QFont f = button->font();
    f.setPointSizeF(12);
    f.setWeight(QFont::DemiBold);
    button->setFont(f);
    button->setFixedHeight(28);
    // Primary is tested first, so a button marked both primary and quiet gets the primary look.
    // Red is for quiet buttons that are not primary.
    const QColor textColour = b.primary ? VelmorInk::onChosen() : b.quiet ? CardInk::red() : CardInk::text();
    button->setStyleSheet(
        QStringLiteral("QPushButton { color: %1; background: %2; border: 1px solid %3; "
                       "border-radius: 0px; padding: 0px 12px; }")
            .arg(VelmorInk::css(textColour),
                 b.primary ? VelmorInk::css(CardInk::amber()) : QStringLiteral("transparent"),
                 VelmorInk::css(b.primary ? CardInk::amber() : CardInk::rule())));
    button->setAccessibleDescription(QString::fromStdString(b.hint));
    // The shortcut acts as a click on the button, so Escape passes through choose and its guard
    // like the mouse does.
    if (b.cancelKey) button->setShortcut(QKeySequence(Qt::Key_Escape));
    return button;
}

// The detail's scroller is as tall as the detail wrapped at the scroller's width, up to the cap: a
// layout alone gives a scroll area a height of its own liking, a line or two of a long command.
class DetailFit : public QObject {
public:
    // Being a child of the scroller, the filter goes away with it and nobody has to keep a pointer
    // to it.
    DetailFit(QScrollArea* scroller, QLabel* detail, int cap)
        : QObject(scroller), m_scroller(scroller), m_detail(detail), m_cap(cap) {
        scroller->installEventFilter(this);
    }
    // Returning false lets the scroller handle the event as usual; the filter only listens.
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Resize || event->type() == QEvent::Show) fit();
        return false;
    }

private:
    // Measures at the viewport's width, not the scroller's, because the scroll bar can take part
    // of the latter and the text wraps in what is left. With a cap of 160, text that wraps to 48
    // px gives a 48 px box, while 400 px gives 160 and the rest is scrolled to.
    void fit() {
        const int width = m_scroller->viewport()->width();
        // There is no usable width before the first layout, so the height is left alone until a
        // later event.
        if (width <= 0) return;
        // A label that does not wrap answers no height for a width: its own height then.
        const int wrapped = m_detail->heightForWidth(width);
        const int tall = std::min(m_cap, wrapped > 0 ? wrapped : m_detail->sizeHint().height());
        // Setting the height causes another resize event, which leads back here; skipping an
        // unchanged height ends that loop. The minimum is compared too, since the scroller may
        // happen to have the right height without being fixed to it yet.
        if (m_scroller->height() != tall || m_scroller->minimumHeight() != tall)
            m_scroller->setFixedHeight(tall);
    }
    QScrollArea* m_scroller;
    QLabel* m_detail;
    int m_cap;
};

}  // namespace

VelmorHelperCard::VelmorHelperCard(CardFacts card, int waiting, bool scrolls,
                                   std::function<void(CardChoice)> answer, QWidget* parent, Clock now)
    : QWidget(parent), m_card(std::move(card)), m_answer(std::move(answer)), m_now(std::move(now)) {
    // The fallback clock must be in place before the next line calls it, as calling an empty
    // std::function throws.
    if (!m_now) m_now = [] { return std::chrono::steady_clock::now(); };
    // The guard counts from construction.
    m_shownAt = m_now();
    build(waiting, scrolls);
}

// The comparison is strict: a click at 499 ms is dropped and one at exactly 500 ms answers. A
// dropped click is not kept for later. With no callback set, a choice does nothing.
void VelmorHelperCard::choose(CardChoice choice) {
    if (m_now() - m_shownAt < kAnswerGuard) return;
    if (m_answer) m_answer(choice);
}

// Both arguments are used only here and not stored, so a different waiting count needs a new card.
void VelmorHelperCard::build(int waiting, bool scrolls) {
    const bool danger = CardWords::isDanger(m_card.kind);
    auto* column = new QVBoxLayout(this);
    column->setSpacing(9);

    auto* header = new QHBoxLayout;
    header->setSpacing(8);
    auto* folder = inkLabel(QString::fromStdString(CardWords::folderName(m_card)),
                            pointFont(12, QFont::DemiBold), CardInk::soft(), false);
    folder->setObjectName("folder");
    header->addWidget(folder);
    auto* dot = inkLabel("·", pointFont(12), CardInk::dim(), false);
    dot->setAccessibleName(QString());
    header->addWidget(dot);
    header->addWidget(inkLabel(QString::fromStdString(m_card.tool), pointFont(12), CardInk::dim(), false));
    header->addStretch(1);
    // A count of 1 or less shows nothing; 3 shows "3 waiting".
    if (waiting >= 2) {
        auto* count = inkLabel(QString::fromStdString(std::to_string(waiting) + " waiting"),
                               pointFont(11, QFont::DemiBold), CardInk::amber(), false);
        count->setObjectName("waiting");
        header->addWidget(count);
    }
    column->addLayout(header);

    auto* title = inkLabel(QString::fromStdString(CardWords::title(m_card)), pointFont(14, QFont::DemiBold),
                           CardInk::text(), InkLabel{.wrap = true, .yields = true});
    title->setObjectName("title");
    column->addWidget(title);
    auto* meaning =
        inkLabel(QString::fromStdString(CardWords::meaning(m_card)), pointFont(12),
                 danger ? CardInk::red() : CardInk::soft(), InkLabel{.wrap = true, .yields = true});
    meaning->setObjectName("meaning");
    column->addWidget(meaning);

    auto* detailBlock = new QVBoxLayout;
    detailBlock->setSpacing(4);
    detailBlock->addWidget(inkLabel(QString::fromStdString(CardWords::detailLabel(m_card)), pointFont(11),
                                    CardInk::dim(), InkLabel{.wrap = true, .yields = true}));
    auto* detailRow = new QHBoxLayout;
    detailRow->setSpacing(8);
    // Only the width is fixed, so the bar stretches to the height of the detail beside it.
    auto* bar = new QWidget;
    bar->setFixedWidth(2);
    bar->setStyleSheet(
        QStringLiteral("background: %1;").arg(VelmorInk::css(danger ? CardInk::red() : CardInk::amber())));
    detailRow->addWidget(bar);
    auto* detail = inkLabel(QString::fromStdString(m_card.detail), pointFont(12), CardInk::text(),
                            InkLabel{.wrap = true, .yields = true});
    detail->setObjectName("detail");
    // Replaces the font given to inkLabel just above, so it has to follow that call.
    detail->setFont(QFont(QStringLiteral("monospace"), 12));
    detail->setTextInteractionFlags(Qt::TextSelectableByMouse);
    layOutLeftToRight(detail);
    detail->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    if (scrolls) {
        auto* scroller = new QScrollArea;
        scroller->setWidget(detail);
        // The label takes the viewport's width, so long text wraps there; the horizontal bar is
        // switched off below.
        scroller->setWidgetResizable(true);
        scroller->setFrameShape(QFrame::NoFrame);
        // A bar that appeared only when needed could narrow the viewport, rewrap the text and
        // change the height DetailFit has just worked out.
        scroller->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
        scroller->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        // Bounds the box until DetailFit first sets a fixed height, which then replaces this
        // limit.
        scroller->setMaximumHeight(kDetailCap);
        new DetailFit(scroller, detail, kDetailCap);
        // The box shows the card's ground, whatever palette the window under it was given.
        scroller->setAutoFillBackground(false);
        scroller->viewport()->setAutoFillBackground(false);
        detail->setAutoFillBackground(false);
        detailRow->addWidget(scroller, 1);
    } else {
        detail->setMaximumHeight(kDetailCap);
        detailRow->addWidget(detail, 1);
    }
    detailBlock->addLayout(detailRow);
    if (auto hint = CardWords::lineHint(m_card)) {
        auto* lines = inkLabel(QString::fromStdString(*hint), pointFont(11), CardInk::dim(),
                               InkLabel{.wrap = true, .yields = true});
        lines->setObjectName("lineHint");
        detailBlock->addWidget(lines);
    }
    column->addLayout(detailBlock);

    if (auto note = CardWords::projectNote(m_card)) {
        auto* n = inkLabel(QString::fromStdString(*note), pointFont(11), CardInk::dim(),
                           InkLabel{.wrap = true, .yields = true});
        n->setObjectName("projectNote");
        column->addWidget(n);
    }
    if (m_card.late)
        column->addWidget(inkLabel(QString::fromUtf8(CardWords::kLateLine), pointFont(11), CardInk::amber(),
                                   InkLabel{.wrap = true, .yields = true}));

    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(8);
    // The stretch comes before the buttons and pushes them to the right; they keep the order
    // CardWords gives.
    buttons->addStretch(1);
    for (const auto& b : CardWords::buttons(m_card)) {
        auto* button = squareButton(b);
        button->setObjectName(QString::fromUtf8(cardChoiceName(b.choice).data()));
        // The choice is captured by value because b refers to a list that is gone after the loop.
        connect(button, &QPushButton::clicked, this, [this, choice = b.choice] { choose(choice); });
        buttons->addWidget(button);
    }
    column->addLayout(buttons);
}

}  // namespace velmor
