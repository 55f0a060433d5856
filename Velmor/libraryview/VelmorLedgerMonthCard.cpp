/*
 * Builds one month of the ledger as a clickable header row and, when open, a body with the month's
 * rows by group. Whether it is open is fixed at construction: a click only calls the toggle
 * action, and it is up to the owner to build a new card in the other state. Links and the month's
 * file are likewise passed to callbacks. Hovering is the one thing that changes during the card's
 * life; the enter and leave events set it and paintEvent reads it.
 */
#include "Velmor/libraryview/VelmorLedgerMonthCard.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

#include "Velmor/docs/VelmorMarkdown.h"
#include "Velmor/docsview/VelmorTextView.h"
#include "Velmor/libraryview/LibraryText.h"
#include "Velmor/libraryview/VelmorLedgerPage.h"
#include "Velmor/summary/VelmorWhen.h"
#include "Velmor/ui/ColorFromHex.h"
#include "Velmor/ui/VelmorFonts.h"
#include "Velmor/ui/VelmorInk.h"
#include "Velmor/ui/VelmorSymbols.h"
#include "Velmor/ui/VelmorToolTip.h"

namespace velmor {

namespace {

// The 4-point dot before a line, its bottom 1 below the first line's baseline.
class RowDot : public QWidget {
public:
    RowDot(int baseline, QWidget* parent) : QWidget(parent), m_baseline(baseline) {
        // One more than the baseline, so that a dot aligned to the top of its row ends just below
        // the first line's baseline.
        setFixedSize(4, baseline + 1);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(colorFromHex("#4E4A43"));
        // With a baseline of 12 the widget is 13 high and the dot runs from y = 9 to y = 13, its
        // bottom edge.
        p.drawEllipse(QRectF(0, m_baseline + 1 - 4, 4, 4));
    }

private:
    int m_baseline;
};

// The look shared by the header and the "Open the month" button: no frame, background or padding,
// so only what is put on the button shows.
QPushButton* plainButton(QWidget* parent) {
    auto* b = new QPushButton(parent);
    b->setFlat(true);
    b->setCursor(Qt::PointingHandCursor);
    b->setStyleSheet("QPushButton { border:none; background:transparent; padding:0; text-align:left; }");
    return b;
}

}  // namespace

// Reads `month` only while constructing and keeps no reference to it; the handlers below hold
// their own copies of the actions.
VelmorLedgerMonthCard::VelmorLedgerMonthCard(const VelmorForYou::LedgerMonth& month, bool open,
                                             Actions actions, QWidget* parent)
    : QWidget(parent), m_open(open) {
    setObjectName("ledgerMonth");
    setProperty("month", QString::fromStdString(month.month));
    setAttribute(Qt::WA_Hover);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto* header = plainButton(this);
    header->setObjectName(QString::fromStdString("month:" + month.month));
    header->setFixedHeight(38);
    // The button has no text of its own, only labels laid over it, so assistive tools get the
    // month's name from here.
    header->setAccessibleName(QString::fromStdString(VelmorWhen::month(month.month)));
    // Runs inside the button's own click signal, so the action must not delete this card before it
    // returns. VelmorLedgerPage queues its toggle for that reason.
    connect(header, &QPushButton::clicked, this, [toggle = actions.toggle] {
        if (toggle) toggle();
    });
    auto* line = new QHBoxLayout(header);
    line->setContentsMargins(12, 0, 12, 0);
    line->setSpacing(10);
    auto* label = inkLabel(QString::fromStdString(VelmorWhen::month(month.month)),
                           systemFont(13.5, QFont::DemiBold), colorFromHex("#F4EFE6"), kLibraryLine, header);
    label->setObjectName("ledgerMonthLabel");
    label->setMinimumWidth(118);
    // Lets the mouse through to the button beneath, so a click on the words counts as a click on
    // the header. The same holds for the other labels in this row.
    label->setAttribute(Qt::WA_TransparentForMouseEvents);
    auto* title = inkLabel(
        QString::fromStdString(VelmorLedgerPage::monthTitle(month.title, VelmorWhen::month(month.month))),
        systemFont(12.5), colorFromHex("#A8A297"), kLibraryCut, header);
    title->setObjectName("ledgerMonthTitle");
    setPlainToolTip(title, title->text());
    title->setAttribute(Qt::WA_TransparentForMouseEvents);
    auto* count = inkLabel(QString::fromStdString(VelmorLedgerPage::lineCount(month.rows.size())),
                           systemFont(11), VelmorInk::faint(), kLibraryLine, header);
    count->setObjectName("ledgerLineCount");
    // Keeps the count at its natural width; the title, which has the stretch, gives way instead.
    count->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
    count->setAttribute(Qt::WA_TransparentForMouseEvents);
    auto* chevron = new QLabel(header);
    chevron->setObjectName("ledgerChevron");
    const QString chevronName = open ? "chevron.down" : "chevron.right";
    // Keeps the symbol's name readable on the label, since a pixmap does not tell which one it was
    // drawn from.
    chevron->setProperty("symbol", chevronName);
    chevron->setPixmap(VelmorSymbols::pixmap(chevronName, 10, VelmorInk::faint(), devicePixelRatioF()));
    chevron->setAttribute(Qt::WA_TransparentForMouseEvents);
    line->addWidget(label, 0, Qt::AlignVCenter);
    // The title's stretch applies even when its text is empty, which keeps the count and the
    // chevron at the right edge on each card.
    line->addWidget(title, 1, Qt::AlignVCenter);
    line->addSpacing(8);
    line->addWidget(count, 0, Qt::AlignVCenter);
    line->addWidget(chevron, 0, Qt::AlignVCenter);
    column->addWidget(header);

    // A closed card ends here, so its rows cost no widgets until the month is opened.
    if (!open) return;
    auto* body = new QWidget(this);
    body->setObjectName("ledgerMonthBody");
    auto* stack = new QVBoxLayout(body);
    stack->setContentsMargins(14, 0, 14, 12);
    stack->setSpacing(10);
    VelmorTextView::Look look;
    look.font = systemFont(12.5);
    look.color = colorFromHex("#DAD4C9");
    look.size = 12.5;
    // Taken from the same font as the rows' text; with another font the dots would sit off the
    // first line.
    const int baseline = QFontMetrics(look.font).ascent();
    for (const VelmorLedgerPage::Group& group : VelmorLedgerPage::groups(month.rows)) {
        auto* block = new QVBoxLayout;
        block->setSpacing(4);
        // Rows without a group come in a group with an empty title. They are listed like the
        // others, just without a heading.
        if (!group.title.empty()) {
            auto* t = inkLabel(QString::fromStdString(group.title), systemFont(11, QFont::DemiBold),
                               colorFromHex("#A39D92"), kLibraryLine, body);
            t->setObjectName("ledgerGroupTitle");
            block->addWidget(t);
        }
        for (const VelmorForYou::LedgerRow& row : group.rows) {
            auto* r = new QHBoxLayout;
            r->setSpacing(7);
            // Aligned to the top, so the dot stays beside the first line when the words run over
            // several.
            r->addWidget(new RowDot(baseline, body), 0, Qt::AlignTop);
            auto* words = new QVBoxLayout;
            words->setSpacing(1);
            // Inline Markdown as runs; a link is handed to the sheet, never opened by itself.
            auto* what = new VelmorTextView(VelmorMarkdown::inlineText(row.what), look, true, body);
            what->setObjectName("ledgerWhat");
            connect(what, &VelmorTextView::linkActivated, this,
                    [follow = actions.follow](const QString& link) {
                        if (follow) follow(link.toStdString());
                    });
            words->addWidget(what);
            if (row.forWhom) {
                auto* f = inkLabel(QString::fromStdString(*row.forWhom), systemFont(11.5),
                                   colorFromHex("#A39D92"), kLibraryLines, body);
                f->setObjectName("ledgerFor");
                words->addWidget(f);
            }
            r->addLayout(words, 1);
            block->addLayout(r);
        }
        stack->addLayout(block);
    }
    // Without an openMonth action there is no button, so the click handler can call it unchecked.
    if (actions.openMonth) {
        auto* openButton = plainButton(body);
        openButton->setObjectName("openMonth");
        openButton->setText("Open the month");
        openButton->setIcon(
            QIcon(VelmorSymbols::pixmap("doc.text", 12, colorFromHex("#8FB8FF"), devicePixelRatioF())));
        openButton->setFont(systemFont(11.5, QFont::Medium));
        // setStyleSheet replaces the whole sheet, so the plain look is repeated in front and the
        // colour added as a second rule.
        openButton->setStyleSheet(openButton->styleSheet() + " QPushButton { color:#8FB8FF; }");
        connect(openButton, &QPushButton::clicked, this, [openMonth = actions.openMonth] { openMonth(); });
        stack->addWidget(openButton, 0, Qt::AlignLeft);
    }
    column->addWidget(body);
}

// Only a closed card is tinted under the mouse. The rule along the top is drawn after the tint, so
// the tint does not cover it.
void VelmorLedgerMonthCard::paintEvent(QPaintEvent*) {
    QPainter p(this);
    if (m_hovering && !m_open) p.fillRect(rect(), VelmorInk::hover());
    p.fillRect(QRect(0, 0, width(), 1), VelmorInk::rule());
}

// Setting the flag alone changes nothing on screen; update() schedules the repaint that reads it.
void VelmorLedgerMonthCard::enterEvent(QEnterEvent*) {
    m_hovering = true;
    update();
}

void VelmorLedgerMonthCard::leaveEvent(QEvent*) {
    m_hovering = false;
    update();
}

}  // namespace velmor
