/*
 * Builds the island's top row and keeps its buttons in step with the state around it. Clicks
 * travel outwards, to the island, the neighbours' functions or IslandCollapse, and leave the
 * buttons' own look alone. The signals connected in the constructor bring the new state back
 * through refresh(), which reads everything afresh. refresh() ends in place(), which sets
 * positions by hand instead of using a layout and so also runs on every resize.
 */
#include "Velmor/island/IslandHeader.h"

#include <algorithm>

#include "Velmor/island/IslandBoard.h"
#include "Velmor/island/IslandCollapse.h"
#include "Velmor/island/IslandNeighbours.h"
#include "Velmor/island/IslandPalette.h"
#include "Velmor/island/IslandSymbolButton.h"
#include "Velmor/island/IslandTabButton.h"
#include "Velmor/island/VelmorIsland.h"
#include "Velmor/island/VelmorNotch.h"
#include "Velmor/ui/VelmorToolTip.h"

namespace velmor {

IslandHeader::IslandHeader(const IslandContext& context, QWidget* parent)
    : QWidget(parent), m_context(context) {
    m_home = new IslandTabButton("house.fill", "Home", this);
    m_chat = new IslandTabButton("bubble.left.fill", "Chat", this);
    m_pages = new IslandTabButton("square.grid.2x2", "Pages", this);
    m_menu = new IslandTabButton("gearshape", "Settings and more", this);
    m_lock = new IslandSymbolButton("lock.open", 14, this);
    m_lock->setObjectName("lockButton");
    m_close = new IslandSymbolButton("xmark", 14, this);
    m_close->setObjectName("closeButton");
    m_close->setToolTip("Close");
    m_close->setAccessibleName("Close");

    // The click handlers capture island and n by reference, so what they refer to must outlive
    // these buttons.
    VelmorIsland& island = context.island;
    const IslandNeighbours::Deps& n = context.neighbours.deps();
    connect(m_home, &QAbstractButton::clicked, this, [&island] { island.setView(IslandView::Home, true); });
    connect(m_chat, &QAbstractButton::clicked, this, [&n] {
        n.storeStartSoon();
        n.showPage("chat");
        n.growSheet();
        n.chatFocusRequest();
    });
    connect(m_pages, &QAbstractButton::clicked, this, [&n, &notch = context.notch] {
        n.storeStartSoon();
        n.showPages();
        notch.openSheet();
    });
    connect(m_menu, &QAbstractButton::clicked, this, [&island, &n] {
        // The flag goes up before the menu does, so the island already counts the menu as up while
        // popUpIslandMenu() runs.
        island.setMenuUp(true);
        n.popUpIslandMenu();
    });
    connect(m_lock, &QAbstractButton::clicked, this, [&island] { island.setPinned(!island.isPinned()); });
    connect(m_close, &QAbstractButton::clicked, this, [] { IslandCollapse::post(); });
    m_close->setColours(IslandPalette::dim(), IslandPalette::text());
    connect(&island, &VelmorIsland::changed, this, &IslandHeader::refresh);
    connect(&context.board, &IslandBoard::cardsChanged, this, &IslandHeader::refresh);
    connect(&context.neighbours, &IslandNeighbours::sheetChanged, this, &IslandHeader::refresh);
    connect(&context.neighbours, &IslandNeighbours::moodSourcesChanged, this, &IslandHeader::refresh);
    // The signals only report later changes, so the first state is read here.
    refresh();
}

void IslandHeader::refresh() {
    const VelmorIsland& island = m_context.island;
    const IslandNeighbours::Deps& n = m_context.neighbours.deps();
    const bool onPage = island.view() == IslandView::Page;
    // The current page is asked for only in the page view. Chat and Pages are never lit together:
    // page "files" lights Pages, page "chat" lights Chat alone.
    const bool onChat = onPage && n.sheetCurrentPage() == "chat";
    m_home->setOn(island.view() == IslandView::Home);
    m_chat->setOn(onChat);
    m_chat->setDot(n.chatRunning());
    m_pages->setOn(onPage && !onChat);
    m_menu->setOn(island.menuUp());

    const bool pinned = island.isPinned();
    m_lock->setSymbol(pinned ? "lock.fill" : "lock.open");
    setPlainToolTip(m_lock, pinned ? "Unlock: Velmor closes on its own again" : "Keep Velmor open");
    m_lock->setAccessibleName(pinned ? "Unlock" : "Keep open");
    m_lock->setColours(IslandPalette::dim(), IslandPalette::text(),
                       pinned ? IslandPalette::lock() : QColor());
    // Must come before place(), which gives the close button's room to the lock when the button is
    // hidden.
    m_close->setVisible(!m_context.board.holdsCard());
    place();
}

void IslandHeader::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    place();
}

// Tabs start 48 points in from the island's left edge (clear of the drop); the lock and close
// end 16 points in from its right edge. The header spans the panel's band.
void IslandHeader::place() {
    const double band = width();
    // Outside the page view the row keeps to a centred width of at most 640: a band of 800 gives
    // an inset of 80 and a first tab at x = 128. On a page the inset is 0.
    const double islandWidth = m_context.island.view() == IslandView::Page ? band : std::min(640.0, band);
    const int inset = static_cast<int>((band - islandWidth) / 2);
    const int y = (height() - 22) / 2;
    int x = inset + 48;
    for (IslandTabButton* tab : {m_home, m_chat, m_pages}) {
        tab->move(x, y);
        // With no inset the tabs stand at 48, 83 and 118, and the extra 8 below puts the menu tab
        // at 161.
        x += 30 + 5;
    }
    x += 8;
    m_menu->move(x, y);
    int right = width() - inset - 16;
    // isVisibleTo() answers for the button's own flag even while the header is not on screen yet,
    // as in the constructor's refresh(); isVisible() would be false there.
    if (m_close->isVisibleTo(this)) {
        right -= m_close->width();
        m_close->move(right, y);
        right -= 14;
    }
    right -= m_lock->width();
    m_lock->move(right, y);
}

}  // namespace velmor
