/*
 * Shows the user's ideas as a column of cards under a header, and rebuilds that whole body on each
 * refresh. A refresh fetches the current record, turns its file entries into ideas and hangs the
 * header, the button and the cards on a new body widget. The page's column and services outlive a
 * refresh but the body does not, so no pointer into it may be kept across one.
 */
#include "Velmor/libraryview/VelmorIdeasPage.h"

#include <QHBoxLayout>
#include <QPushButton>
#include <QVBoxLayout>

#include "Velmor/libraryview/VelmorIdea.h"
#include "Velmor/libraryview/VelmorIdeaCard.h"
#include "Velmor/libraryview/VelmorLibraryHeader.h"
#include "Velmor/libraryview/VelmorMissingWords.h"
#include "Velmor/sheetview/SheetPageParts.h"
#include "Velmor/ui/ColorFromHex.h"
#include "Velmor/ui/VelmorFonts.h"
#include "Velmor/ui/VelmorRetire.h"
#include "Velmor/ui/VelmorSymbols.h"

namespace velmor {

// No ideas give an empty text, so the header shows no count; 1 gives "1 idea, newest first" and 3
// gives "3 ideas, newest first".
std::string VelmorIdeasPage::countLine(std::size_t ideas) {
    if (ideas == 0) return {};
    return std::to_string(ideas) + (ideas == 1 ? " idea" : " ideas") + ", newest first";
}

VelmorIdeasPage::VelmorIdeasPage(VelmorLibraryDeps services, QWidget* parent)
    : QWidget(parent), m_s(std::move(services)) {
    setObjectName("page-ideas");
    // Dereferences the model, so it must be set. The column has to exist before refresh, which
    // inserts the body into it.
    m_column = sheetPageColumn(this, *m_s.model);
    refresh();
}

void VelmorIdeasPage::refresh() {
    // Called queued (never from inside one of the body's own handlers), so the old body goes now.
    retireWidget(m_body);
    m_body = new QWidget;
    m_body->setObjectName("ideasBody");
    auto* col = new QVBoxLayout(m_body);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(0);
    // Null means no record has been read. That yields an empty list just like a record without
    // ideas, but the pointer still chooses between the two texts for an empty page below.
    const VelmorForYou* forYou = m_s.forYou ? m_s.forYou() : nullptr;
    const std::vector<VelmorIdea> ideas =
        VelmorIdea::from(forYou ? forYou->files : std::vector<VelmorForYou::File>{});

    auto* head = new QHBoxLayout;
    head->setSpacing(8);
    head->addWidget(
        new VelmorLibraryHeader("Ideas", countLine(ideas.size()),
                                "Each idea in your words, with Velmor's workup and your verdict: worth a "
                                "shot, parked, or dropped.",
                                m_body),
        1, Qt::AlignTop);
    // The button exists only when the callback is set, which is why its click handler calls
    // newIdea without a check.
    if (m_s.newIdea) {
        auto* add = new QPushButton("New idea", m_body);
        add->setObjectName("newIdea");
        add->setIcon(QIcon(VelmorSymbols::pixmap("plus", 12, colorFromHex("#ECE6DC"), devicePixelRatioF())));
        add->setFont(systemFont(11.5, QFont::DemiBold));
        add->setCursor(Qt::PointingHandCursor);
        add->setToolTip("Opens the capture box on Idea. Velmor saves your words as they are.");
        add->setStyleSheet(
            "QPushButton { color:#ECE6DC; background:rgba(255,255,255,0.08); border:none; padding:5px 10px; "
            "}");
        connect(add, &QPushButton::clicked, this, [newIdea = m_s.newIdea] { newIdea(); });
        head->addWidget(add, 0, Qt::AlignTop);
    }
    col->addLayout(head);
    if (ideas.empty()) {
        col->addWidget(new VelmorMissingWords(
            forYou ? "Empty until you keep an idea: tell Velmor one in the chat, or press New idea."
                   : "Velmor has not read your folder yet. Your ideas appear after its first summary.",
            m_body));
    }
    auto* cards = new QVBoxLayout;
    cards->setSpacing(8);
    // Each card copies its idea, so `ideas` may end with this call.
    for (const VelmorIdea& idea : ideas) cards->addWidget(new VelmorIdeaCard(idea, m_s, m_body));
    col->addLayout(cards);
    // Before the column's closing stretch.
    m_column->insertWidget(m_column->count() - 1, m_body);
}

}  // namespace velmor
