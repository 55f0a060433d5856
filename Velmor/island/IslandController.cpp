/*
 * Decides whether the island is hidden, compact or expanded, and on which view. start() ties the
 * state machine's transitions to setMode() and expand(), while the board's cards come through
 * boardChanged() and openOnCard(), which set the machine's state themselves. Polls and pointer
 * events meet in pollAt(), which reports enter and exit to the machine and picks the next poll
 * interval. Its last finding, m_wasInIsland, is then read by clicks, folds and the resting rules.
 * Delayed work is held as clock tickets, and a new request cancels the one before it.
 */
#include "Velmor/island/IslandController.h"

#include <QMetaObject>

#include "Velmor/island/IslandBoard.h"
#include "Velmor/island/IslandGeometry.h"
#include "Velmor/island/IslandNeighbours.h"
#include "Velmor/island/IslandPointerRules.h"
#include "Velmor/island/IslandWindowPort.h"
#include "Velmor/island/VelmorIsland.h"

namespace velmor {

using State = IslandStateMachine::State;

IslandController::IslandController(VelmorIsland& island, IslandBoard& board, IslandNeighbours& neighbours,
                                   Clock& clock, IslandWindowPort& window,
                                   std::function<void(const std::string&)> log, QObject* parent)
    : QObject(parent),
      m_island(island),
      m_board(board),
      m_neighbours(neighbours),
      m_clock(clock),
      m_window(window),
      m_log(std::move(log)),
      m_fsm(clock) {}

IslandController::~IslandController() {
    // The delayed callbacks capture this object, so none may stay pending after it is gone.
    m_clock.cancel(m_viewReset);
    m_clock.cancel(m_sheetDebounce);
    m_clock.cancel(m_restingDebounce);
}

void IslandController::log(const std::string& text) const {
    if (m_log) {
        m_log(text);
    }
}

void IslandController::start() {
    // The state machine.
    m_fsm.openOnHover = m_island.openOnHover();
    connect(&m_island, &VelmorIsland::openOnHoverChanged, this, [this](bool on) { m_fsm.openOnHover = on; });
    m_fsm.onCloseTime = [this](std::optional<double> at, double delay) { m_island.setCloseTime(at, delay); };
    // pollAt() tells the machine about the pointer only when it crosses the island's edge. A state
    // entered with the pointer already outside would get no such crossing, so the exit is reported
    // here.
    m_fsm.onTransition = [this](State, State to) {
        switch (to) {
            case State::Hidden:
                setMode(IslandMode::Hidden);
                break;
            case State::Petit:
                setMode(IslandMode::Compact);
                if (!m_wasInIsland) {
                    m_fsm.mouseExited();
                }
                break;
            case State::Home:
                expand(IslandView::Home);
                if (!m_wasInIsland) {
                    m_fsm.mouseExited();
                }
                break;
        }
    };
    m_fsm.isHeldOpen = [this] { return held(); };
    m_fsm.restsCompact = [this] { return hasSomethingToShow(); };
    // This follows the callbacks because a transition made by reveal() must find onTransition in
    // place to change the mode.
    if (hasSomethingToShow()) {
        m_fsm.reveal();
    }

    // The board, the sheet and the resting sources. The board's stream is delivered on a later
    // turn of the event loop, its current value included.
    connect(&m_board, &IslandBoard::cardsChanged, this, &IslandController::boardChanged,
            Qt::QueuedConnection);
    connect(&m_neighbours, &IslandNeighbours::sheetChanged, this, [this] {
        // Each signal replaces the pending ticket, so a burst gives one sheetChanged(), 0.15 s
        // after the last signal. The callback zeroes the ticket first, as it is then spent.
        m_clock.cancel(m_sheetDebounce);
        m_sheetDebounce = m_clock.callAfter(kSheetDebounce, [this] {
            m_sheetDebounce = 0;
            sheetChanged();
        });
    });
    auto resting = [this] {
        m_clock.cancel(m_restingDebounce);
        m_restingDebounce = m_clock.callAfter(kRestingDebounce, [this] {
            m_restingDebounce = 0;
            restingChanged();
        });
    };
    connect(&m_board, &IslandBoard::changed, this, resting);
    connect(&m_neighbours, &IslandNeighbours::restingChanged, this, resting);
    QMetaObject::invokeMethod(this, &IslandController::boardChanged, Qt::QueuedConnection);
    resting();
    // Queued, so that the poll runs after the change in progress is complete: expand() sets the
    // view before the mode, and a poll between the two would measure the new view in the old mode.
    connect(
        &m_island, &VelmorIsland::viewChanged, this, [this] { shapeChanged(); }, Qt::QueuedConnection);
    connect(
        &m_island, &VelmorIsland::cardHeightChanged, this, [this] { shapeChanged(); }, Qt::QueuedConnection);

    // A pointer resting in the island's reach at start may never move: the first poll is now.
    startPolling(IslandPointerRules::kFastInterval);
    pollFrame();
}

// The island grew or shrank under a pointer that may not move: poll once, as the next tick would.
void IslandController::shapeChanged() {
    if (m_timerRunning) {
        pollFrame();
    }
}

// --- Derived values -----------------------------------------------------------------------------

bool IslandController::boardHasCard() const {
    // A finished notice or a note is enough to open the card view, but only holdsCard() keeps the
    // island open in held().
    return m_board.holdsCard() || m_board.finished().has_value() || m_board.note().has_value();
}

bool IslandController::hasSomethingToShow() const {
    const IslandNeighbours::Deps& n = m_neighbours.deps();
    // One need from either source is enough: 0 in the store and 1 on the board gives true. With no
    // needs and no work under way, a showing stage counts only while the floating one is not
    // visible.
    if (n.storeNeedsCount() + m_board.needsCount() >= 1 || m_board.working()) {
        return true;
    }
    return n.stageShowing() && !n.floatingVisible();
}

bool IslandController::chatHoldsCard() const {
    // True when the open page is already on the bare chat and the board's cards include no
    // approval or question. boardChanged() then leaves the page up instead of covering it.
    return !m_board.cards().empty() && !m_board.approval() && !m_board.question() && m_island.pageOpen() &&
           m_neighbours.deps().sheetOnBareChat();
}

bool IslandController::held() const {
    return m_board.holdsCard() || m_island.isPinned() || m_island.menuUp();
}

// --- Modes and views ----------------------------------------------------------------------------

void IslandController::setMode(IslandMode mode) {
    const IslandMode old = m_island.mode();
    // A repeated mode does nothing, so collapse() can ask for Compact even when the machine's own
    // transition has already set it.
    if (mode == old) {
        return;
    }
    m_island.setMode(mode);
    log("Island: " + std::string(rawValue(old)) + " \u2192 " + std::string(rawValue(mode)) + " on " +
        std::string(rawValue(m_island.view())));
    // The view outlives the fold by 0.4 s and then goes back to Home. Reopening within that time
    // does not cancel the ticket; the mode check in the callback is what keeps the reopened view.
    if (old == IslandMode::Expanded) {
        m_clock.cancel(m_viewReset);
        m_viewReset = m_clock.callAfter(kViewResetDelay, [this] {
            m_viewReset = 0;
            if (m_island.mode() != IslandMode::Expanded) {
                m_island.setView(IslandView::Home, false);
            }
        });
    }
    // Opening, the island comes to the top: a window mapped later (with no window manager to keep
    // the island above it) would cover it and take its clicks.
    if (mode == IslandMode::Expanded && m_asideReasons.empty()) {
        // Skipped while any aside reason is active, since coming to the front would undo the
        // orderOut() in stepAside().
        m_window.orderFront();
    }
    // Opening or folding changes the area under a pointer that may be still, so the inside test is
    // made again at once.
    if (old == IslandMode::Expanded || mode == IslandMode::Expanded) {
        if (!m_timerRunning) {
            startPolling(IslandPointerRules::kFastInterval);
        }
        pollFrame();
    }
    emit islandChanged();
}

void IslandController::expand(IslandView view) {
    // The view goes first, so that setMode() logs and polls with the view the island opens on.
    if (m_island.view() != view) {
        m_island.setView(view, true);
    }
    if (m_island.mode() != IslandMode::Expanded) {
        setMode(IslandMode::Expanded);
    }
    if (view == IslandView::Page) {
        m_window.makeKey();
    }
    // An opening has already emitted this from setMode(); a change of view in an island that was
    // open is announced only here.
    emit islandChanged();
}

void IslandController::collapse(bool deliberate) {
    // A deliberate close gets past a pin but never past a card the board holds. An open menu on an
    // unpinned island refuses it as well.
    if (held() && !(deliberate && m_island.isPinned() && !m_board.holdsCard())) {
        return;
    }
    m_island.setPinned(false);
    m_pageUnderCard = false;
    m_fsm.collapse();
    setMode(IslandMode::Compact);
    // With nothing to show and the pointer already outside, no crossing will come to send the
    // compact island away, so the exit is reported here.
    if (!hasSomethingToShow() && !m_wasInIsland) {
        m_fsm.mouseExited();
    }
    m_window.resignKey();
}

void IslandController::openOnCard() {
    // Timers go first, or a collapse scheduled by an earlier exit could fold the card just opened.
    // The state is set before the view: should the transition expand on Home, the expand() after
    // it still ends on Card.
    m_fsm.cancelTimers();
    m_fsm.openedByHover = false;
    m_fsm.setState(State::Home);
    expand(IslandView::Card);
}

void IslandController::openBoardCard() {
    if (!boardHasCard()) {
        return;
    }
    // With the card already up, the remembered page is kept. Asking pageOpen() at that point would
    // describe the card's own view and lose the page beneath it.
    if (!(m_island.mode() == IslandMode::Expanded && m_island.view() == IslandView::Card)) {
        m_pageUnderCard = m_island.pageOpen();
    }
    openOnCard();
}

void IslandController::menuClosed() {
    // An exit made while the menu was up scheduled no collapse, because the menu held the island.
    // If the pointer was outside before this poll and still is, pollAt() sees no crossing, and the
    // exit has to be reported below. If it was inside and has left, pollAt() has dealt with that
    // itself.
    const bool wasIn = m_wasInIsland;
    pollFrame();
    if (wasIn || m_wasInIsland) {
        return;
    }
    if (m_island.pageOpen()) {
        return;
    }
    m_fsm.mouseExited();
}

// --- Hand-over ----------------------------------------------------------------------------------

void IslandController::boardChanged() {
    // A card opens the card view and remembers an open page beneath it. Once the board has no card
    // left, the island returns to that page or folds.
    const bool onCard = m_island.mode() == IslandMode::Expanded && m_island.view() == IslandView::Card;
    if (boardHasCard()) {
        if (chatHoldsCard() || onCard) {
            return;
        }
        // A notice or a note never covers an open page.
        if (m_island.pageOpen() && !m_board.holdsCard()) {
            return;
        }
        m_pageUnderCard = m_island.pageOpen();
        openOnCard();
        return;
    }
    if (!onCard) {
        return;
    }
    if (m_pageUnderCard) {
        m_pageUnderCard = false;
        expand(IslandView::Page);
    } else {
        // Not deliberate, so a pinned island stays open after its card is gone.
        collapse(false);
    }
}

void IslandController::sheetChanged() {
    // A card that boardChanged() left to the chat page is looked at again here: once the sheet
    // moves off the bare chat, chatHoldsCard() turns false and the card opens.
    if (boardHasCard() && !chatHoldsCard() && m_island.view() != IslandView::Card) {
        boardChanged();
    }
}

void IslandController::restingChanged() {
    if (hasSomethingToShow()) {
        if (m_fsm.state() == State::Hidden) {
            m_fsm.reveal();
        }
        return;
    }
    // A pointer resting on the compact island keeps it up; its later exit is reported by pollAt().
    if (m_fsm.state() == State::Petit && !m_wasInIsland) {
        m_fsm.mouseExited();
    }
}

// --- Stepping aside -----------------------------------------------------------------------------

void IslandController::stepAside(bool on, const std::string& reason) {
    if (!m_window.hasWindow()) {
        return;
    }
    // Only the first reason in and the last one out touch the window. With reasons A and B active,
    // dropping A changes nothing and dropping B brings the island back. Taking wasEmpty before the
    // change also makes an "off" with no active reason do nothing.
    const bool wasEmpty = m_asideReasons.empty();
    if (on) {
        m_asideReasons.insert(reason);
        if (!wasEmpty) {
            return;
        }
        m_window.orderOut();
        log("Island: off the screen for a " + reason);
        return;
    }
    m_asideReasons.erase(reason);
    if (wasEmpty || !m_asideReasons.empty()) {
        return;
    }
    m_window.orderFront();
    // An open page needs the keyboard, so it takes the focus again after the window's return.
    if (m_island.pageOpen()) {
        m_window.makeKey();
    }
    log("Island: back after the " + reason);
}

// --- Pointer ------------------------------------------------------------------------------------

void IslandController::startPolling(double interval) {
    // The old timer is stopped first, so that one at most is running. With the screen off the
    // interval is recorded but no timer starts, and m_timerRunning stays false.
    m_window.stopPollTimer();
    m_timerRunning = false;
    m_pollInterval = interval;
    if (m_screenOff) {
        return;
    }
    m_window.startPollTimer(interval, m_movesMatter);
    m_timerRunning = true;
}

void IslandController::stopPolling() {
    m_window.stopPollTimer();
    m_timerRunning = false;
    m_pollInterval = 0;
    m_movesMatter = false;
}

void IslandController::applyMouseExited() {
    switch (m_fsm.state()) {
        case State::Petit:
            m_fsm.schedulePetitHide();
            break;
        case State::Home:
            if (!(m_fsm.isHeldOpen && m_fsm.isHeldOpen())) {
                m_fsm.scheduleHomeCollapse();
            }
            break;
        case State::Hidden:
            break;
    }
}

void IslandController::pollFrame() {
    if (!m_window.hasWindow()) {
        return;
    }
    pollAt(m_window.cursorPos());
}

void IslandController::pointerMovedTo(const QPointF& pointer) {
    if (m_screenOff || !m_window.hasWindow()) {
        return;
    }
    if (!m_timerRunning) {
        startPolling(IslandPointerRules::kSlowInterval);
    }
    pollAt(pointer);
}

void IslandController::pollAt(const QPointF& pointer) {
    // This comes before the frame is read, because following the pointer may move the panel to
    // another screen. An expanded island stays where it is.
    if (m_island.islandDisplay().kind == IslandDisplayChoice::Kind::FollowMouse &&
        m_island.mode() != IslandMode::Expanded) {
        m_window.followMouse(pointer);
    }
    const QRectF panel = m_window.panelFrame();
    // Panel coordinates start at the panel's top left: with the panel at (800, 0), a pointer at
    // (1000, 20) becomes (200, 20).
    const QPointF local = pointer - panel.topLeft();
    const QRectF island = IslandGeometry::islandFrame(
        IslandGeometry::islandSize(m_island.mode(), m_island.view(), m_island.notchWidth(),
                                   m_island.notchHeight(), m_island.cardHeight(), panel.size()),
        panel.width());
    const bool expanded = m_island.mode() == IslandMode::Expanded;
    const QRectF hit = IslandPointerRules::hitRect(island, m_island.hasNotch(), expanded);
    const bool inside = local.x() >= hit.left() && local.x() <= hit.right() && local.y() >= hit.top() &&
                        local.y() <= hit.bottom();
    // The window should take the mouse exactly when the pointer is inside, so the flag is out of
    // date when the two values are equal. Clicks beside the island then pass through the panel.
    if (m_window.ignoresMouse() == inside) {
        m_window.setIgnoresMouse(!inside);
    }
    // The mode can be set to Hidden without the machine. Its state is brought in line before the
    // crossing is reported, so that an entering pointer starts from Hidden.
    if (m_island.mode() == IslandMode::Hidden && m_fsm.state() == State::Petit) {
        m_fsm.cancelTimers();
        m_fsm.setState(State::Hidden);
    }
    const bool before = m_wasInIsland;
    // Stored before the machine is told, because its transitions read this flag and may poll again
    // through setMode(). That inner poll then finds no new crossing and does not report it twice.
    m_wasInIsland = inside;
    if (inside && !before) {
        m_fsm.mouseEntered();
    } else if (!inside && before && !m_island.pageOpen()) {
        // Only an open page stays until closed; a page view left behind by a fold (it resets to
        // home 0.4 s later) must not keep the petit island up for good.
        applyMouseExited();
    }

    const QRectF islandInScreen = island.translated(panel.topLeft());
    const double wanted = IslandPointerRules::pollInterval(pointer, panel, islandInScreen,
                                                           m_island.mode() == IslandMode::Expanded,
                                                           m_fsm.state() == State::Home);
    // An open page folds only on a click elsewhere, which the desktop's presses report, and the
    // pointer's return is the panel's own crossing: its moves near the edge change nothing.
    const bool matter =
        !m_island.pageOpen() && IslandPointerRules::movesMatter(pointer, hit.translated(panel.topLeft()));
    // Zero means that no polling is needed; mouseMoved() or pointerMovedTo() starts it again.
    // Otherwise the timer is restarted only when the interval or the need for moves has changed,
    // not on every poll.
    if (wanted == 0) {
        if (m_timerRunning || m_pollInterval != 0) {
            stopPolling();
        }
    } else if (m_pollInterval != wanted || !m_timerRunning || m_movesMatter != matter) {
        if (!m_screenOff) {
            // Set first, since startPolling() passes this flag on to the timer.
            m_movesMatter = matter;
            startPolling(wanted);
        }
    }
}

void IslandController::mouseMoved() {
    if (m_timerRunning || m_screenOff || !m_window.hasWindow()) {
        return;
    }
    const QPointF pointer = m_window.cursorPos();
    // The panel's frame is widened by 120 on each side: a panel from x = 0 to 600 is watched from
    // -120 to 720. Polling begins at the slow interval, and the poll right after it picks the
    // fitting one. Farther away, the island at most follows the pointer to its screen.
    if (m_window.panelFrame().adjusted(-120, -120, 120, 120).contains(pointer)) {
        startPolling(IslandPointerRules::kSlowInterval);
        pollFrame();
    } else if (m_island.islandDisplay().kind == IslandDisplayChoice::Kind::FollowMouse &&
               m_island.mode() != IslandMode::Expanded) {
        m_window.followMouse(pointer);
    }
}

void IslandController::pointerCrossed() {
    if (m_screenOff || !m_window.hasWindow()) {
        return;
    }
    if (m_timerRunning) {
        pollFrame();
    } else {
        mouseMoved();
    }
}

void IslandController::screensOff() {
    m_screenOff = true;
    stopPolling();
}

// One look at the pointer on waking: where moves are followed only near the island, a pointer
// already resting there would otherwise go unseen until it reaches the island.
void IslandController::screensOn() {
    const bool was = m_screenOff;
    m_screenOff = false;
    // Without a screensOff() before it, this call leaves a running timer and its interval alone.
    if (was && m_window.hasWindow()) {
        const QPointF pointer = m_window.cursorPos();
        if (m_window.panelFrame().adjusted(-120, -120, 120, 120).contains(pointer)) {
            startPolling(IslandPointerRules::kSlowInterval);
            pollFrame();
        }
    }
}

void IslandController::outsideClick() {
    // While a modal window is open, clicks in it are not meant for the island and must not fold
    // it.
    if (m_neighbours.deps().appHasModalWindow()) {
        return;
    }
    if (m_island.mode() == IslandMode::Expanded && !m_wasInIsland && !m_island.isPinned() &&
        !m_board.holdsCard()) {
        collapse(false);
    }
}

void IslandController::islandPress() {
    // The desktop gives no keys to a window it does not manage, and a panel closing can leave them
    // elsewhere: a press in an open page takes them, as a click in any other window would.
    if (m_island.pageOpen() && m_island.mode() == IslandMode::Expanded && !m_window.isKey()) {
        m_window.makeKey();
    }
    // A release counts as a click only if its press began in the island. Pressing also clears the
    // hover mark, since the user has now acted on the island.
    if (m_wasInIsland) {
        m_fsm.openedByHover = false;
        m_pendingIslandClick = true;
    }
}

bool IslandController::islandRelease(const QPointF& inPanel) {
    const bool pending = m_pendingIslandClick;
    // Cleared before any return, so one press allows at most one release to act.
    m_pendingIslandClick = false;
    if (!pending || m_island.mode() == IslandMode::Expanded) {
        return false;
    }
    const QRectF panel = m_window.hasWindow()
                             ? m_window.panelFrame()
                             : QRectF(0, 0, IslandGeometry::kPanelWidth, IslandGeometry::kPanelHeight);
    // The size is worked out as Compact whatever the mode, while the real mode goes to the rule
    // separately in `compact`.
    const QSizeF size =
        IslandGeometry::islandSize(IslandMode::Compact, m_island.view(), m_island.notchWidth(),
                                   m_island.notchHeight(), m_island.cardHeight(), panel.size());
    IslandPointerRules::GlanceInput in;
    in.pointInPanel = inPanel;
    in.panelWidth = panel.width();
    in.panelHeight = panel.height();
    in.islandWidth = size.width();
    in.islandHeight = size.height();
    in.compact = m_island.mode() == IslandMode::Compact;
    const IslandNeighbours::Deps& n = m_neighbours.deps();
    in.storeHasSummary = n.storeHasSummary();
    in.storeNeeds = n.storeNeedsCount();
    in.boardNeeds = m_board.needsCount();
    in.hasRingDecision = n.storeHasRingDecision();
    std::string page;
    switch (IslandPointerRules::glanceHit(in)) {
        case IslandPointerRules::GlanceTarget::None:
            // With the machine already at Home but the island not expanded, the view is opened
            // directly; in the other states click() leaves the step to the machine.
            if (m_fsm.state() == State::Home) {
                expand(IslandView::Home);
            } else {
                m_fsm.click();
            }
            return false;
        case IslandPointerRules::GlanceTarget::Decisions:
            page = "decisions";
            break;
        case IslandPointerRules::GlanceTarget::Needs:
            page = "needs";
            break;
        case IslandPointerRules::GlanceTarget::Sessions:
            page = "sessions";
            break;
    }
    log("Velmor notch click: " + page);
    // A hit on one of the glances opens its page in the sheet, and true swallows the click so that
    // it does not act a second time.
    n.storeStartSoon();
    n.showPage(page);
    n.growSheet();
    return true;
}

bool IslandController::handleKey(int key, int modifiers) {
    // Other modifier bits, such as the keypad's, are dropped so that they cannot spoil the exact
    // comparisons below.
    const int mods =
        modifiers & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier);
    // An open page has the first say on every key, Escape and Ctrl+P included.
    if (m_island.view() == IslandView::Page && m_neighbours.deps().sheetKeys(key, mods)) {
        return true;
    }
    // Ctrl+P pins or unpins the island.
    if (mods == Qt::ControlModifier && key == Qt::Key_P) {
        m_island.setPinned(!m_island.isPinned());
        return true;
    }
    if (key == Qt::Key_Escape && mods == 0) {
        // Escape first goes to whatever the window can cancel, and only then folds the island,
        // past a pin if need be. It counts as used even when a held card keeps the island open.
        if (m_window.offerCancel()) {
            return true;
        }
        if (m_island.mode() == IslandMode::Expanded && !m_board.holdsCard()) {
            collapse(true);
        }
        return true;
    }
    return false;
}

}  // namespace velmor
