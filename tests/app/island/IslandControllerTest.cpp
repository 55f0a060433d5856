#include <gtest/gtest.h>
#include <QCoreApplication>
#include <string>
#include <vector>

#include "Velmor/core/FakeClock.h"
#include "Velmor/island/IslandController.h"
#include "Velmor/island/IslandNeighbours.h"
#include "Velmor/island/IslandPointerRules.h"
#include "Velmor/island/VelmorIsland.h"
#include "Velmor/island/VelmorNotch.h"
#include "Velmor/island/VelmorNotchKeeper.h"
#include "tests/app/island/FakeIslandBoard.h"
#include "tests/app/island/QuietNeighbours.h"

namespace velmor {
namespace {

using State = IslandStateMachine::State;
using test::FakeIslandBoard;
using test::FakeIslandWindow;

// Members are built in the order written, and the controller is handed the ones above it, so it
// has to stay last. It is then also the first to be destroyed, while everything it was given still
// exists. The lambdas hold the rig's own address, so a rig must not be copied or moved.
struct Rig {
    FakeClock clock;
    VelmorIsland island;
    FakeIslandBoard board;
    // What the neighbours answer; a test sets these before it starts the rig.
    bool onBareChat = false;
    bool modal = false;
    bool hasSummary = false;
    int storeNeeds = 0;
    std::string shown;
    int grows = 0;
    IslandNeighbours neighbours{test::quietNeighbours([&](IslandNeighbours::Deps& n) {
        // The lambdas read the rig's fields when they are called, not when they are made, so a
        // test can change an answer halfway through, as it does with the modal flag.
        n.storeNeedsCount = [this] { return storeNeeds; };
        n.storeHasSummary = [this] { return hasSummary; };
        n.sheetOnBareChat = [this] { return onBareChat; };
        n.showPage = [this](const std::string& page) { shown = page; };
        n.growSheet = [this] { ++grows; };
        n.appHasModalWindow = [this] { return modal; };
    })};
    FakeIslandWindow window;
    std::vector<std::string> logs;
    IslandController controller{island, board,  neighbours,
                                clock,  window, [this](const std::string& line) { logs.push_back(line); }};

    // A screen without a notch, with a base of 80 x 24. The compact island adds 160 to the width,
    // which gives the 240 x 24 that the pointer tests count on.
    Rig() { island.setNotch(false, 80, 24); }
    // Delivers queued signals, lets 0.25 s of timers fire, then delivers what those timers queued.
    // A quarter second is longer than the short waits before the island follows the board (about
    // 0.2 s) or the sheet (under 0.16 s), yet shorter than the 0.4 s view reset.
    void settle() {
        QCoreApplication::processEvents();
        clock.advance(0.25);
        QCoreApplication::processEvents();
    }
    void start() {
        controller.start();
        settle();
    }
    // Puts the state machine in Home by hand before expanding, so that its state agrees with an
    // open island although no click or pointer led there.
    void openPage() {
        controller.fsm().setState(State::Home);
        controller.expand(IslandView::Page);
    }
    // Both parts are needed: a folded island keeps its last view for a while, so the view alone
    // does not prove that it is open.
    bool on(IslandView view) const { return island.mode() == IslandMode::Expanded && island.view() == view; }
};

TEST(IslandController, ApprovalOverAPageReturnsToThePage) {
    Rig rig;
    rig.start();
    rig.openPage();
    rig.board.setApproval("a1");
    rig.settle();
    EXPECT_TRUE(rig.on(IslandView::Card));
    // This flag is what leads back to the page once the approval is gone; without it the card
    // would fold the island, as in the next test. It is cleared on the way back.
    EXPECT_TRUE(rig.controller.pageUnderCard());
    rig.board.clearApproval();
    rig.settle();
    EXPECT_TRUE(rig.on(IslandView::Page));
    EXPECT_FALSE(rig.controller.pageUnderCard());
}

TEST(IslandController, ApprovalOnHiddenIslandOpensCardAndFoldsWhenAnswered) {
    Rig rig;
    rig.start();
    EXPECT_EQ(rig.island.mode(), IslandMode::Hidden);
    rig.board.setApproval("a1");
    rig.settle();
    EXPECT_TRUE(rig.on(IslandView::Card));
    // The state machine has no separate state for a card here: an island opened by an approval
    // counts as Home.
    EXPECT_EQ(rig.controller.fsm().state(), State::Home);
    // Held open by the card: a deliberate collapse does nothing.
    rig.controller.collapse(true);
    EXPECT_TRUE(rig.on(IslandView::Card));
    rig.board.clearApproval();
    rig.settle();
    // With no page under the card the island folds to compact, not straight back to the hidden
    // mode it started from.
    EXPECT_EQ(rig.island.mode(), IslandMode::Compact);
    // 0.4 s after leaving expanded the view is home again.
    rig.clock.advance(0.5);
    EXPECT_EQ(rig.island.view(), IslandView::Home);
}

TEST(IslandController, NoticeNeverCoversAPageButOpensOnAPetitIsland) {
    Rig rig;
    rig.start();
    rig.openPage();
    // The same finished notice is given to two rigs, so the different outcome comes from what the
    // island was showing: the open page keeps its place, the compact island opens a card.
    rig.board.finishedValue = BoardFinished{"s1", "proj", {}, {}, false, test::atSecond(5)};
    rig.board.publish();
    rig.settle();
    EXPECT_TRUE(rig.on(IslandView::Page));

    Rig petit;
    petit.start();
    petit.controller.fsm().reveal();
    petit.board.finishedValue = BoardFinished{"s1", "proj", {}, {}, false, test::atSecond(5)};
    petit.board.publish();
    petit.settle();
    EXPECT_TRUE(petit.on(IslandView::Card));
    // Taking the notice off the board closes its card, and the island returns to the compact size
    // it had before.
    petit.board.finishedValue.reset();
    petit.board.publish();
    petit.settle();
    EXPECT_EQ(petit.island.mode(), IslandMode::Compact);
}

TEST(IslandController, HelperCardsWaitWhileTheChatPageIsOpen) {
    Rig rig;
    rig.start();
    rig.openPage();
    // Set before the board publishes, so the answer is already in place when the controller weighs
    // the new card. With the chat open, the card waits although the board counts one need.
    rig.onBareChat = true;
    rig.board.cardList.push_back({"c1", "Run tests?", "", {}});
    rig.board.needs = 1;
    rig.board.publish();
    rig.settle();
    EXPECT_TRUE(rig.on(IslandView::Page));
    rig.onBareChat = false;
    // Changing the flag tells the controller nothing; the signal makes it look again, and it does
    // so after a short wait. The two steps bracket that wait: still the page after 0.1 s, the card
    // by 0.16 s.
    emit rig.neighbours.sheetChanged();
    rig.clock.advance(0.1);
    EXPECT_TRUE(rig.on(IslandView::Page));
    rig.clock.advance(0.06);
    EXPECT_TRUE(rig.on(IslandView::Card));
    EXPECT_TRUE(rig.controller.pageUnderCard());
}

TEST(IslandController, WiringWithApprovalAlreadyWaitingOpensTheCard) {
    Rig rig;
    // Set before the start, with no board change afterwards, so the controller has to take up what
    // is already waiting when it starts.
    rig.board.setApproval("a1");
    rig.start();
    EXPECT_TRUE(rig.on(IslandView::Card));
}

TEST(IslandController, RestingSourcesRevealAndRelease) {
    Rig rig;
    rig.start();
    rig.board.isWorking = true;
    emit rig.board.changed();
    // Brackets the delay before a resting source shows the island: hidden at 0.19 s, compact at
    // 0.21 s. Work that ends sooner than that would not make the island flicker.
    rig.clock.advance(0.19);
    EXPECT_EQ(rig.island.mode(), IslandMode::Hidden);
    rig.clock.advance(0.02);
    EXPECT_EQ(rig.island.mode(), IslandMode::Compact);
    // Twice the one-minute hide time, to show that the minute does not run while work goes on.
    rig.clock.advance(120);
    EXPECT_EQ(rig.island.mode(), IslandMode::Compact);  // rests while something shows
    rig.board.isWorking = false;
    emit rig.board.changed();
    // The first 0.2 s lets the end of work take effect, and the minute counts from there: still
    // compact after 59.7 s more, hidden after 60.1 s.
    rig.clock.advance(0.2);
    rig.clock.advance(59.7);
    EXPECT_EQ(rig.island.mode(), IslandMode::Compact);
    rig.clock.advance(0.4);
    EXPECT_EQ(rig.island.mode(), IslandMode::Hidden);
}

TEST(IslandController, CollapseRules) {
    Rig rig;
    rig.start();
    rig.controller.fsm().click();
    ASSERT_TRUE(rig.on(IslandView::Home));
    rig.island.setPinned(true);
    // The argument tells whether the collapse is deliberate. A pin holds the island against false;
    // true goes through and takes the pin off as well, so the next opening does not start pinned.
    rig.controller.collapse(false);
    EXPECT_TRUE(rig.on(IslandView::Home));
    rig.controller.collapse(true);
    EXPECT_EQ(rig.island.mode(), IslandMode::Compact);
    EXPECT_FALSE(rig.island.isPinned());
}

TEST(IslandController, SetModeLogsOnlyChanges) {
    Rig rig;
    rig.start();
    // The island is hidden already, so this changes nothing and logs nothing. The empty list also
    // shows that starting the controller wrote no line.
    rig.controller.setMode(IslandMode::Hidden);
    EXPECT_TRUE(rig.logs.empty());
    rig.controller.setMode(IslandMode::Compact);
    ASSERT_EQ(rig.logs.size(), 1u);
    EXPECT_EQ(rig.logs[0], "Island: hidden \u2192 compact on home");
}

TEST(IslandController, FoldFromPageResetsViewUnlessReopened) {
    Rig rig;
    rig.start();
    rig.openPage();
    rig.controller.collapse(true);
    // Folding schedules a view reset to home after 0.4 s. Reopening at 0.2 s has to cancel or
    // outdate it: at 0.5 s the old moment has passed and the page must still be there.
    rig.clock.advance(0.2);
    rig.controller.expand(IslandView::Page);
    rig.clock.advance(0.3);
    EXPECT_EQ(rig.island.view(), IslandView::Page);
}

TEST(IslandController, OpenBoardCardRemembersThePageOnlyOnce) {
    Rig rig;
    rig.start();
    // On a hidden island with nothing on the board this does nothing; it must not pop open an
    // empty card.
    rig.controller.openBoardCard();
    EXPECT_EQ(rig.island.mode(), IslandMode::Hidden);
    rig.openPage();
    // Set without publishing, so the card does not open by itself and the call below is what
    // brings it up.
    rig.board.noteValue = "Answered in the terminal";
    rig.controller.openBoardCard();
    EXPECT_TRUE(rig.on(IslandView::Card));
    EXPECT_TRUE(rig.controller.pageUnderCard());
    // The card is already up, so the view is no longer the page. The second call must not take
    // that as a sign that no page lies beneath, or the way back would be lost.
    rig.controller.openBoardCard();
    EXPECT_TRUE(rig.controller.pageUnderCard());
}

TEST(IslandController, StepAsideCountsReasons) {
    Rig rig;
    rig.start();
    // Giving back a reason that was never taken has no effect and no log line, so a stray release
    // cannot bring the window back early.
    rig.controller.stepAside(false, "panel");
    EXPECT_TRUE(rig.logs.empty());
    rig.controller.stepAside(true, "system question");
    rig.controller.stepAside(true, "panel");
    EXPECT_FALSE(rig.window.shown);
    // Two reasons are held and one is given back; the window stays away until the last one goes.
    rig.controller.stepAside(false, "system question");
    EXPECT_FALSE(rig.window.shown);
    rig.openPage();
    // The page was opened while the window was away. Clearing the key flag shows that the return
    // itself hands the keys back to the open page.
    rig.window.key = false;
    rig.controller.stepAside(false, "panel");
    EXPECT_TRUE(rig.window.shown);
    EXPECT_TRUE(rig.window.key);
    EXPECT_EQ(rig.logs.front(), "Island: off the screen for a system question");
    EXPECT_EQ(rig.logs.back(), "Island: back after the panel");
}

// Opening brings the island to the top of the windows (once per opening, not on each view); set
// aside, it stays off the screen.
TEST(IslandController, OpeningBringsTheIslandToTheTopUnlessItIsAside) {
    Rig rig;
    rig.start();
    // Counted from here because the start may already have raised the window; the checks look at
    // the difference.
    const int before = rig.window.fronts;
    rig.openPage();
    EXPECT_EQ(rig.window.fronts, before + 1);
    // Changing the view of an open island is not a new opening, so the count stays. It has to fold
    // first before another opening would raise it.
    rig.controller.expand(IslandView::Home);
    EXPECT_EQ(rig.window.fronts, before + 1);
    rig.controller.collapse(true);
    ASSERT_NE(rig.island.mode(), IslandMode::Expanded);

    rig.controller.stepAside(true, "panel");
    ASSERT_FALSE(rig.window.shown);
    const int aside = rig.window.fronts;
    rig.openPage();
    EXPECT_EQ(rig.window.fronts, aside);
    EXPECT_FALSE(rig.window.shown);
}

TEST(IslandController, APressInAnOpenPageTakesTheKeysACardLeavesThem) {
    Rig rig;
    rig.start();
    rig.controller.fsm().setState(State::Home);
    rig.controller.expand(IslandView::Card);
    // Cleared after the opening, so the check sees what the press does and not what the opening
    // did.
    rig.window.key = false;
    rig.controller.islandPress();
    EXPECT_FALSE(rig.window.key) << "a card's buttons leave the keys where they are";
    rig.openPage();
    rig.window.key = false;  // a closing panel left them with another window
    rig.controller.islandPress();
    EXPECT_TRUE(rig.window.key);
}

TEST(IslandController, PollingStopsFarAwayAndWakesNearThePanel) {
    Rig rig;
    rig.start();
    // 300 below a panel 620 high the pointer is too far away, so the timer stops and the interval
    // is 0. At y 720, 100 below, the slow rate applies.
    rig.window.cursor = {960, 920};
    rig.controller.pollFrame();
    EXPECT_FALSE(rig.controller.polling());
    EXPECT_EQ(rig.window.timerInterval, 0);
    rig.window.cursor = {960, 720};
    // With the timer stopped nothing looks at the pointer by itself, so a reported move has to
    // start polling again.
    rig.controller.mouseMoved();
    EXPECT_TRUE(rig.controller.polling());
    EXPECT_EQ(rig.controller.pollInterval(), IslandPointerRules::kSlowInterval);
    rig.controller.screensOff();
    EXPECT_FALSE(rig.controller.polling());
    // While the screens are off a move must not restart the timer; the same call works again after
    // they come back.
    rig.controller.mouseMoved();
    EXPECT_FALSE(rig.controller.polling());
    rig.controller.screensOn();
    rig.controller.mouseMoved();
    EXPECT_TRUE(rig.controller.polling());
}

// Where the desktop reports moves, only those at the island's edge are followed; the window is
// told with each rate, so a pointer moving elsewhere, even where the rate is fast, or resting
// anywhere, wakes nothing.
TEST(IslandController, TellsTheWindowWhetherMovesMatter) {
    Rig rig;
    rig.start();
    struct Case {
        QPointF pointer;
        double interval;
        bool matter;
    };
    // The compact island is 240 x 24 at the panel's top centre (x 840..1080); its moves matter
    // within 24 of it (x 816..1104, y up to 48).
    rig.controller.fsm().reveal();
    rig.settle();
    ASSERT_EQ(rig.island.mode(), IslandMode::Compact);
    // Beside the island, x 1100 is 20 past the right edge at 1080 and inside the band of 24, while
    // x 1110 is 30 past it and outside. The rate is fast for both, so the rate alone does not tell
    // whether moves matter.
    for (const Case& c : {Case{{960, 40}, IslandPointerRules::kFastInterval, true},    // at the edge
                          Case{{1100, 10}, IslandPointerRules::kFastInterval, true},   // beside it
                          Case{{1110, 10}, IslandPointerRules::kFastInterval, false},  // just beyond
                          Case{{960, 150}, IslandPointerRules::kFastInterval, false},  // near, not at it
                          Case{{960, 400}, IslandPointerRules::kSlowInterval, false},  // zone only
                          Case{{620, 100}, IslandPointerRules::kSlowInterval, false},  // zone only
                          Case{{960, 920}, 0, false}}) {                               // far
        rig.window.cursor = c.pointer;
        rig.controller.pollFrame();
        EXPECT_EQ(rig.window.timerInterval, c.interval) << c.pointer.x() << "," << c.pointer.y();
        EXPECT_EQ(rig.window.movesMatter, c.matter) << c.pointer.x() << "," << c.pointer.y();
        EXPECT_EQ(rig.controller.movesMatter(), c.matter);
    }
    // Open, the island keeps its fast rate everywhere; its moves matter only at its grown edge
    // (the 640 x 200 home, hit to y 206, band to 230).
    rig.controller.expand(IslandView::Home);
    for (const Case& c : {Case{{960, 225}, IslandPointerRules::kFastInterval, true},
                          Case{{960, 240}, IslandPointerRules::kFastInterval, false},
                          Case{{100, 900}, IslandPointerRules::kFastInterval, false}}) {
        rig.window.cursor = c.pointer;
        rig.controller.pollFrame();
        EXPECT_EQ(rig.window.timerInterval, c.interval) << c.pointer.x() << "," << c.pointer.y();
        EXPECT_EQ(rig.window.movesMatter, c.matter) << c.pointer.x() << "," << c.pointer.y();
    }
    // A page stays open until a click elsewhere, so no move near it matters, at its edge or beyond.
    rig.openPage();
    // An open page fills the panel, so the panel's frame serves as the page's frame. The points
    // lie 1 inside the bottom edge and 10 beyond the bottom and right edges, places that would
    // matter for the home view.
    const QRectF page = rig.window.panelFrame();
    for (const QPointF& at :
         {QPointF(page.center().x(), page.bottom() - 1), QPointF(page.center().x(), page.bottom() + 10),
          QPointF(page.right() + 10, page.center().y())}) {
        rig.window.cursor = at;
        rig.controller.pollFrame();
        EXPECT_FALSE(rig.window.movesMatter) << at.x() << "," << at.y();
        EXPECT_FALSE(rig.controller.movesMatter());
    }
    EXPECT_TRUE(rig.on(IslandView::Page));
}

// A pointer already resting on the island when it starts, or when the screens come back, moves
// no more: it is looked at then, not at the first move.
TEST(IslandController, APointerRestingOnTheIslandIsSeenAtStartAndOnWaking) {
    Rig rig;
    rig.window.cursor = rig.window.islandCentre(10);
    rig.start();
    EXPECT_TRUE(rig.controller.wasInIsland());
    EXPECT_TRUE(rig.window.movesMatter);
    rig.controller.screensOff();
    // The pointer leaves while the screens are off and the crossing is ignored, so the stored
    // answer stays true although it is out of date. Turning the screens on has to correct it
    // without waiting for a move.
    rig.window.cursor = {960, 400};
    rig.controller.pointerCrossed();  // nothing while the screens are off
    EXPECT_TRUE(rig.controller.wasInIsland());
    rig.controller.screensOn();
    EXPECT_FALSE(rig.controller.wasInIsland());
    EXPECT_TRUE(rig.controller.polling());
    // Crossing the island's window edge is looked at at once.
    rig.window.cursor = rig.window.islandCentre(10);
    rig.controller.pointerCrossed();
    EXPECT_TRUE(rig.controller.wasInIsland());
}

TEST(IslandController, PointerEntersPeeksAndLeavingArmsTimers) {
    Rig rig;
    rig.start();
    rig.window.cursor = rig.window.islandCentre(10);
    rig.controller.pollFrame();
    EXPECT_EQ(rig.island.mode(), IslandMode::Compact);
    // With the pointer on the island the window takes the mouse; once it leaves, the window lets
    // clicks through to whatever lies below.
    EXPECT_FALSE(rig.window.ignores);
    rig.controller.islandPress();
    // The release point is counted from the panel's corner, while the cursor is in screen
    // coordinates, hence the subtraction. False means the click was not swallowed by a glance
    // zone, so it opens the home view.
    EXPECT_FALSE(rig.controller.islandRelease(rig.window.islandCentre(10) - rig.window.frame.topLeft()));
    EXPECT_TRUE(rig.on(IslandView::Home));
    rig.window.cursor = {960, 400};
    rig.controller.pollFrame();
    EXPECT_TRUE(rig.window.ignores);
    // The fake clock stands still between the leaving poll and this line, so the full 15 s are
    // left.
    EXPECT_DOUBLE_EQ(*rig.island.closesAt() - rig.clock.now(), 15.0);
    // Leaving an open page starts no timer.
    rig.openPage();
    // Clears the timer left from the home view; otherwise the last check could see that one
    // instead of what leaving the page does.
    rig.controller.fsm().cancelTimers();
    // Leaving is noticed as a change from inside to outside, so one poll has to see the pointer on
    // the page before the next sees it away.
    rig.window.cursor = rig.window.islandCentre(100);
    rig.controller.pollFrame();
    rig.window.cursor = {100, 900};
    rig.controller.pollFrame();
    EXPECT_FALSE(rig.controller.fsm().homeCollapsePending());
}

TEST(IslandController, ClosingThePageFromInsideStillLetsThePetitIslandHide) {
    Rig rig;
    rig.start();
    rig.openPage();
    rig.window.cursor = rig.window.islandCentre(20);
    rig.controller.pollFrame();
    // The pointer was last seen inside, and the island shrinks beneath it. The next poll must
    // still count as leaving, or the hide timer would never start and the compact island would
    // stay.
    rig.controller.collapse(true);  // the sheet's own close button, pointer inside
    rig.window.cursor = {960, 400};
    rig.controller.pollFrame();
    EXPECT_TRUE(rig.controller.fsm().petitHidePending());
    rig.clock.advance(61);
    EXPECT_EQ(rig.island.mode(), IslandMode::Hidden);
}

TEST(IslandController, OutsideClickCollapsesUnlessHeld) {
    Rig rig;
    rig.start();
    rig.controller.fsm().click();
    rig.island.setPinned(true);
    // The pin and the modal window are tried one at a time, so each is shown to hold the island
    // open by itself. With neither, the same click folds it.
    rig.controller.outsideClick();
    EXPECT_TRUE(rig.on(IslandView::Home));
    rig.island.setPinned(false);
    rig.modal = true;
    rig.controller.outsideClick();
    EXPECT_TRUE(rig.on(IslandView::Home));
    rig.modal = false;
    rig.controller.outsideClick();
    EXPECT_EQ(rig.island.mode(), IslandMode::Compact);
}

TEST(IslandController, GlanceClickOpensPageAndIsSwallowed) {
    Rig rig;
    rig.hasSummary = true;
    rig.storeNeeds = 2;
    rig.start();
    // Mode and state are set separately, so both must be given for the island to count as a
    // resting compact one.
    rig.controller.setMode(IslandMode::Compact);
    rig.controller.fsm().setState(State::Petit);
    // The island, 240 wide, is centred in the panel, 880 wide: it runs from 320 to 560. The click,
    // 60 in from the right end, lands at x 500 in the glance zone.
    const double right = (880 - 240) * 0.5 + 240;
    rig.window.cursor = rig.window.frame.topLeft() + QPointF(right - 60, 12);
    rig.controller.pollFrame();
    rig.controller.islandPress();
    // True means the click is used up by the glance, so it does not also open the home view. The
    // page is chosen from the store's two needs, and the sheet is grown once.
    EXPECT_TRUE(rig.controller.islandRelease({right - 60, 12}));
    EXPECT_EQ(rig.shown, "needs");
    EXPECT_EQ(rig.grows, 1);
    EXPECT_EQ(rig.logs.back(), "Velmor notch click: needs");
}

TEST(IslandController, Keys) {
    Rig rig;
    rig.start();
    rig.controller.fsm().click();
    EXPECT_TRUE(rig.controller.handleKey(Qt::Key_P, Qt::ControlModifier));
    EXPECT_TRUE(rig.island.isPinned());
    // A key the island has no use for is reported as not handled, so the caller can pass it on.
    EXPECT_FALSE(rig.controller.handleKey(Qt::Key_A, 0));
    // Escape goes to the focused widget first.
    rig.window.cancelTaken = true;
    EXPECT_TRUE(rig.controller.handleKey(Qt::Key_Escape, 0));
    EXPECT_TRUE(rig.on(IslandView::Home));
    rig.window.cancelTaken = false;
    // The island is still pinned from Ctrl+P above, so Escape acts as a deliberate collapse, which
    // a pin does not stop.
    EXPECT_TRUE(rig.controller.handleKey(Qt::Key_Escape, 0));
    EXPECT_EQ(rig.island.mode(), IslandMode::Compact);
}

TEST(VelmorNotch, OpenSheetLogsAndPublishesSheetOpen) {
    Rig rig;
    std::vector<std::string> logs;
    VelmorNotch notch(rig.island);
    VelmorNotchKeeper keeper({.notch = notch,
                              .neighbours = rig.neighbours,
                              .log = [&](const std::string& line) { logs.push_back(line); }});
    // Before the start there is no controller: the sheet is not opened, the log still says so.
    notch.openSheet();
    EXPECT_EQ(logs.back(), "Velmor island: pages on today");
    EXPECT_EQ(notch.controller(), nullptr);
    EXPECT_FALSE(rig.island.pageOpen());
    // The keeper gets a function that returns the controller and not the controller itself. From
    // this call on the notch can reach it, even before the controller has been started.
    keeper.start(rig.board, [&] { return &rig.controller; });
    EXPECT_EQ(notch.controller(), &rig.controller);
    rig.controller.start();
    notch.openSheet();
    EXPECT_TRUE(notch.sheetOpen());
    EXPECT_TRUE(rig.island.pageOpen());
    rig.board.setApproval("a1");
    // One round of events is enough and the clock does not move: the mood follows the board at
    // once, without the delay the island waits before it opens.
    QCoreApplication::processEvents();
    EXPECT_EQ(notch.mood(), VelmorNotchMood::NeedsYou);
}

}  // namespace
}  // namespace velmor
