/*
 * Builds one of two layouts from what the sheet shows: a scrolled document with an optional
 * summary card above and action panel below, or a centred message with an optional allow button.
 * The choice is made once in the constructor, so m_scroll and m_view stay null on a message page
 * and m_problem stays null on a document page. Later, link clicks go to the model, and the model's
 * highlight signal comes back to the view. A requested block is scrolled to over several turns of
 * the event loop.
 */
#include "Velmor/sheetview/VelmorDocPage.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>

#include "Velmor/docsview/VelmorDocumentView.h"
#include "Velmor/sheetview/VelmorDecisionForYou.h"
#include "Velmor/sheetview/VelmorRememberedScroll.h"
#include "Velmor/ui/InkText.h"
#include "Velmor/ui/VelmorFonts.h"
#include "Velmor/ui/VelmorInk.h"

namespace velmor {

VelmorDocPage::VelmorDocPage(VelmorSheetModel& model, const VelmorSheetModel::Shown& shown,
                             std::function<void(const VelmorPlaces::Place&)> allowPlace, QWidget* parent,
                             std::function<QWidget*(const VelmorDocRef&, QWidget*)> panel,
                             std::function<std::vector<VelmorForYou::Decision>()> decisions)
    : QWidget(parent), m_model(model) {
    setObjectName("docPage");
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    if (shown.doc) {
        // The flag is true only when no block was requested; with a target, landOn sets the scroll
        // position instead.
        m_scroll = new VelmorRememberedScroll(model, shown.index, !shown.scrollTarget, this);
        auto* content = new QWidget;
        auto* column = new QVBoxLayout(content);
        // The document view reaches kHighlightReach beyond its text on each side. Taking that off
        // the margin puts the text itself 26 pixels in, and the card and panel add the reach back
        // to line up with it.
        column->setContentsMargins(26 - VelmorDocumentView::kHighlightReach, 20,
                                   26 - VelmorDocumentView::kHighlightReach, 20);
        // A decision record the summary lists carries the decision's summary block above it.
        if (shown.location && shown.location->doc && decisions) {
            if (auto d = VelmorDecisionForYou::recordFor(decisions(), *shown.location->doc)) {
                auto* card = new VelmorDecisionForYou(*d, true, content);
                card->setMaximumWidth(760);
                // In line with the document's text, inside the highlight's reach.
                auto* line = new QHBoxLayout();
                line->setContentsMargins(VelmorDocumentView::kHighlightReach, 0, 0, 0);
                line->addWidget(card);
                column->addLayout(line);
                column->addSpacing(18);
            }
        }
        m_view = new VelmorDocumentView(*shown.doc, VelmorDocumentView::Options{}, content);
        // The reach is added on both sides, so the text keeps the same 760 limit as the card.
        m_view->setMaximumWidth(760 + 2 * VelmorDocumentView::kHighlightReach);
        column->addWidget(m_view);
        if (shown.location && shown.location->doc) {
            // Copied because the link handler runs long after the constructor, when the shown
            // reference may no longer be valid.
            const VelmorDocRef ref = *shown.location->doc;
            const VelmorPage page = shown.location->page;
            connect(m_view, &VelmorDocumentView::linkActivated, this, [this, ref, page](const QString& link) {
                m_model.follow(link.toStdString(), ref, page);
            });
            // Reports and decisions of the data folder carry their action box; repo documents none.
            if (!ref.repo && panel) {
                // The factory may return null for a document without an action box; then no gap is
                // added either.
                if (QWidget* under = panel(ref, content)) {
                    // In line with the document's text, inside the highlight's reach.
                    under->setContentsMargins(VelmorDocumentView::kHighlightReach, 0,
                                              VelmorDocumentView::kHighlightReach, 0);
                    column->addSpacing(18);
                    column->addWidget(under);
                }
            }
        }
        // Keeps a document shorter than the viewport at the top.
        column->addStretch(1);
        m_scroll->setWidget(content);
        outer->addWidget(m_scroll);
        // The signal reports only later changes, so a highlight already set is applied here by
        // hand.
        lightUp();
        connect(&m_model, &VelmorSheetModel::highlightChanged, this, &VelmorDocPage::lightUp);
        if (shown.scrollTarget) {
            const int target = *shown.scrollTarget;
            // Put off to the next turn so the layout can place the blocks first. The -1 stands for
            // no earlier position, 10 limits the repeats, and the timer is dropped if the page is
            // destroyed before it fires.
            QTimer::singleShot(0, this, [this, target] { landOn(target, -1, 10); });
        }
        return;
    }
    outer->addStretch(1);
    m_problem = inkLabel(QString(), systemFont(12), VelmorInk::faint(),
                         InkLabel{.wrap = true, .yields = true, .name = "problemLine"}, this);
    m_problem->setAlignment(Qt::AlignCenter);
    // Without a place to allow, only the message shows; the fallback text covers a sheet with
    // neither document nor problem.
    if (!shown.allow) {
        m_problem->setText(QString::fromStdString(shown.problem.value_or("Nothing open")));
        outer->addWidget(m_problem);
    } else {
        m_problem->setText(
            QString::fromStdString(shown.problem.value_or("Velmor can't see this folder yet.")));
        outer->addWidget(m_problem);
        auto* allow = new QPushButton("Allow\u2026", this);
        allow->setObjectName("allowPlace");
        allow->setCursor(Qt::PointingHandCursor);
        allow->setStyleSheet(
            "QPushButton { color:#F4EFE6; font-size:12px; padding:4px 12px; border:none;"
            " border-radius:6px; background:rgba(255,255,255,0.10); }");
        const VelmorPlaces::Place place = *shown.allow;
        connect(allow, &QPushButton::clicked, this, [allowPlace, place] {
            if (allowPlace) allowPlace(place);
        });
        outer->addWidget(allow, 0, Qt::AlignHCenter);
    }
    outer->addStretch(1);
}

QString VelmorDocPage::problemText() const {
    return m_problem ? m_problem->text() : QString();
}

void VelmorDocPage::lightUp() {
    if (m_view) m_view->setHighlight(m_model.highlight());
}

// Needs m_view and m_scroll, so it is scheduled only from the document branch. With a viewport 600
// high and the block at 1000, y is 1000 - 180 = 820. If the next turn finds 820 again it stops; if
// the block has moved, it scrolls again. Starting from 10 turns, that is at most 11 passes.
void VelmorDocPage::landOn(int target, int lastY, int turns) {
    // Far down a long document the view builds the blocks up to the target just now; their
    // heights settle over the next few turns of layout.
    QWidget* block = m_view->blockWidget(target);
    // A target with no block ends the chain and leaves the scroll position alone.
    if (!block) return;
    const int y = block->mapTo(m_scroll->widget(), QPoint(0, 0)).y() -
                  static_cast<int>(m_scroll->viewport()->height() * 0.3);
    // A block near the top gives a negative y, which is raised to 0; the comparison below still
    // uses the raw value.
    m_scroll->verticalScrollBar()->setValue(std::max(0, y));
    if (y != lastY && turns > 0)
        QTimer::singleShot(0, this, [this, target, y, turns] { landOn(target, y, turns - 1); });
}

}  // namespace velmor
