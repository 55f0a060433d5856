#include <gtest/gtest.h>
#include <QApplication>
#include <QCursor>
#include <QDir>
#include <QLabel>
#include <QPushButton>
#include <QTest>

#include <QPalette>
#include "Velmor/core/FakeClock.h"
#include "Velmor/island/CountdownBar.h"
#include "Velmor/island/IslandCardView.h"

#include "Velmor/island/IslandCompactCount.h"
#include "Velmor/island/IslandHeader.h"
#include "Velmor/island/IslandHomeView.h"
#include "Velmor/island/IslandNeighbours.h"
#include "Velmor/island/IslandPageChip.h"
#include "Velmor/island/IslandPointerRules.h"
#include "Velmor/island/IslandPrewarm.h"
#include "Velmor/island/IslandSymbolButton.h"
#include "Velmor/island/IslandTabButton.h"
#include "Velmor/island/IslandWindowController.h"
#include "Velmor/island/StaticDropView.h"
#include "Velmor/island/VelmorBoardCard.h"
#include "Velmor/island/VelmorIsland.h"
#include "Velmor/island/VelmorNotch.h"
#include "Velmor/island/VelmorNotchKeeper.h"
#include "Velmor/ui/VelmorCountBadge.h"
#include "Velmor/ui/VelmorRing.h"
#include "VelmorBuildPaths.h"
#include "platform/crossings/FakePointerCrossings.h"
#include "platform/pointer/FakePointerMonitor.h"
#include "platform/sleep/FakeSleepWatch.h"
#include "tests/app/island/FakeIslandBoard.h"
#include "tests/app/island/QuietNeighbours.h"
#include "tests/support/WaitFor.h"

namespace velmor {
namespace {

// Choices without braces, so they fit in test macros.
inline IslandDisplayChoice displayChoice(std::string id) {
    return {IslandDisplayChoice::Kind::Display, std::move(id)};
}
inline IslandDisplayChoice kindChoice(IslandDisplayChoice::Kind kind) {
    return {kind, {}};
}

// Screenshots of the island's states for review; kept in the build tree, never committed.
void keepShot(IslandPanel* panel, const QString& name) {
    const QString dir = QStringLiteral(VELMOR_BIN_DIR) + "/../artifacts/island";
    QDir().mkpath(dir);
    panel->grab().save(dir + "/" + name + ".png");
}

struct IslandPanelGuiRig {
    FakeClock clock;
    VelmorIsland island;
    VelmorNotch notch{island};
    test::FakeIslandBoard board;
    // What the neighbours answer and what they were asked.
    std::string shown;
    bool noTray = false;
    int chosen = 0;
    std::string currentPage;
    bool chatRunning = false;
    int pagesShown = 0;
    IslandNeighbours neighbours{test::quietNeighbours([&](IslandNeighbours::Deps& n) {
        n.sheetCurrentPage = [this] { return currentPage; };
        n.showPage = [this](const std::string& page) { shown = page; };
        n.showPages = [this] { ++pagesShown; };
        n.chatRunning = [this] { return chatRunning; };
        n.trayMissing = [this] { return noTray; };
        n.chooseFolder = [this] { ++chosen; };
    })};
    std::vector<std::string> logs;
    FakePointerMonitor* pointer = new FakePointerMonitor;
    FakeSleepWatch* sleep = new FakeSleepWatch;
    FakePointerCrossings* crossings = new FakePointerCrossings;
    IslandWindowController window{IslandContext{island, board, neighbours, clock, notch},
                                  IslandDesktop{.pointer = std::unique_ptr<PointerMonitor>(pointer),
                                                .sleep = std::unique_ptr<SleepWatch>(sleep),
                                                .crossings = std::unique_ptr<PointerCrossings>(crossings)},
                                  {},
                                  [this](const std::string& line) { logs.push_back(line); }};

    void settle(double seconds = 0.3) {
        QApplication::processEvents();
        clock.advance(seconds);
        QApplication::processEvents();
    }
    // Lets the outline finish its motion on screen: the frame timer is real, so wait for the
    // frame that sees the advanced clock rather than for a fixed time a loaded machine may miss.
    void finishMotion() {
        clock.advance(2);
        VELMOR_WAIT_TRUE(!window.panel()->animating(), 5000);
    }
};

TEST(IslandPanel, StartsHiddenAtTheTopCentreWithTheMenuBarHeight) {
    IslandPanelGuiRig rig;
    rig.settle();
    IslandPanel* panel = rig.window.panel();
    EXPECT_TRUE(panel->isVisible());
    EXPECT_EQ(panel->size(), QSize(880, 620));
    EXPECT_EQ(rig.island.mode(), IslandMode::Hidden);
    EXPECT_FALSE(rig.island.hasNotch());
    EXPECT_EQ(rig.island.notchWidth(), 80);
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    EXPECT_EQ(panel->geometry().top(), screen.top());
    EXPECT_NEAR(panel->geometry().center().x(), screen.center().x(), 1);
    EXPECT_EQ(panel->targetIsland().size(), QSizeF(80, rig.island.notchHeight()));
}

TEST(IslandPanel, ApprovalOpensTheCardAndAnAnswerFoldsIt) {
    IslandPanelGuiRig rig;
    rig.settle();
    rig.board.setApproval("req-9", 2);
    rig.settle();
    IslandPanel* panel = rig.window.panel();
    ASSERT_EQ(rig.island.mode(), IslandMode::Expanded);
    ASSERT_EQ(rig.island.view(), IslandView::Card);
    ASSERT_NE(panel->cardView(), nullptr);
    EXPECT_TRUE(panel->cardView()->isVisible());
    EXPECT_EQ(panel->targetIsland().width(), 640);
    EXPECT_NEAR(panel->targetIsland().height(), std::clamp(rig.island.cardHeight() + 52, 120.0, 620.0), 0.01);
    // A waiting card takes the close button away and holds the island against Escape.
    EXPECT_FALSE(panel->header()->closeButton()->isVisible());
    EXPECT_TRUE(rig.window.controller().handleKey(Qt::Key_Escape, 0));
    EXPECT_EQ(rig.island.mode(), IslandMode::Expanded);
    EXPECT_TRUE(panel->fading());
    rig.finishMotion();
    EXPECT_FALSE(panel->fading());
    EXPECT_FALSE(panel->animating());
    EXPECT_EQ(panel->cardView()->graphicsEffect(), nullptr);
    keepShot(panel, "approval-card");

    rig.clock.advance(0.5);
    auto* allow = panel->cardView()->findChild<QPushButton*>("allowButton");
    ASSERT_NE(allow, nullptr);
    allow->click();
    EXPECT_EQ(rig.board.calls.back(), "allow req-9");
    rig.board.clearApproval();
    rig.settle();
    EXPECT_EQ(rig.island.mode(), IslandMode::Compact);
    rig.finishMotion();
    keepShot(panel, "compact");
}

TEST(IslandPanel, QuestionAndNoticeCards) {
    IslandPanelGuiRig rig;
    rig.settle();
    BoardQuestion q;
    q.folder = "proj";
    q.ask.questions = {{"Which database?", "Storage", {{"SQLite", "small"}, {"Postgres", ""}}, false}};
    rig.board.questionValue = q;
    rig.board.needs = 1;
    rig.board.publish();
    rig.settle();
    EXPECT_EQ(rig.island.view(), IslandView::Card);
    rig.finishMotion();
    keepShot(rig.window.panel(), "question-card");
    rig.board.questionValue.reset();
    rig.board.needs = 0;
    rig.board.finishedValue =
        BoardFinished{"s1", "api", {}, std::string("All 42 tests pass."), false, test::kAheadOfTheWall};
    rig.board.publish();
    rig.settle(0.01);
    EXPECT_EQ(rig.island.view(), IslandView::Card);
    // The finished card alone: the header steps back, taking no clicks at once and fading out.
    IslandHeader* header = rig.window.panel()->header();
    EXPECT_TRUE(header->testAttribute(Qt::WA_TransparentForMouseEvents));
    rig.finishMotion();
    EXPECT_FALSE(header->isVisible());
    EXPECT_GT(rig.island.cardHeight(), 80);
    keepShot(rig.window.panel(), "finished-card");
}

TEST(IslandPanel, HomeViewSessionsChipsAndCountdown) {
    IslandPanelGuiRig rig;
    rig.board.hasHeard = true;
    rig.board.sessions = {
        {"1", "api", SessionStatus::Working, "", {}, {}, false},
        {"2", "web", SessionStatus::Finished, "web finished", std::string("Done."), {}, false},
        {"3", "old", SessionStatus::Idle, "", {}, {}, false}};
    rig.settle();
    rig.window.controller().fsm().click();
    ASSERT_EQ(rig.island.mode(), IslandMode::Expanded);
    IslandHomeView* home = rig.window.panel()->homeView();
    ASSERT_NE(home, nullptr);
    EXPECT_TRUE(home->isVisible());
    EXPECT_EQ(home->sentenceText(), "Choose a folder for Velmor from the tray menu.");
    EXPECT_EQ(home->sessionsBlock()->findChildren<QLabel*>("homeSessionRow").size(), 2);
    home->chips()[2]->click();
    EXPECT_EQ(rig.shown, "sessions");

    // The pointer is outside, so the 15 s close timer runs; the bar shows in its last 9 s.
    CountdownBar* bar = rig.window.panel()->countdown();
    EXPECT_TRUE(bar->ticking());
    bar->tick();
    EXPECT_EQ(bar->barWidth(), 0);
    rig.clock.advance(6.5);
    bar->tick();
    EXPECT_GT(bar->barWidth(), 140);
    rig.finishMotion();
    keepShot(rig.window.panel(), "home");
    rig.island.setPinned(true);
    bar->tick();
    EXPECT_EQ(bar->barWidth(), 0);
}

// A desktop without a tray: the home view names no tray menu and offers the folder chooser.
TEST(IslandPanel, HomeViewWithoutATrayOffersTheFolderChooser) {
    IslandPanelGuiRig rig;
    rig.noTray = true;
    rig.settle();
    rig.window.controller().fsm().click();
    ASSERT_EQ(rig.island.mode(), IslandMode::Expanded);
    IslandHomeView* home = rig.window.panel()->homeView();
    ASSERT_NE(home, nullptr);
    home->refresh();
    EXPECT_EQ(home->sentenceText(), "Choose a folder for Velmor.");
    ASSERT_TRUE(home->chooseButton()->isVisible());
    EXPECT_EQ(home->chooseButton()->text(), QString::fromUtf8("Choose Folder\u2026"));
    rig.finishMotion();
    keepShot(rig.window.panel(), "home-no-tray");
    home->chooseButton()->click();
    EXPECT_EQ(rig.chosen, 1);
    rig.noTray = false;
    home->refresh();
    EXPECT_EQ(home->sentenceText(), "Choose a folder for Velmor from the tray menu.");
    EXPECT_FALSE(home->chooseButton()->isVisible());
}

TEST(IslandPanel, CountdownBarEasesFromTickToTick) {
    IslandPanelGuiRig rig;
    rig.settle();
    rig.window.controller().fsm().click();
    ASSERT_EQ(rig.island.mode(), IslandMode::Expanded);
    CountdownBar* bar = rig.window.panel()->countdown();
    rig.clock.advance(6.5);
    bar->tick();
    const double full = bar->barWidth();
    ASSERT_GT(full, 140);
    EXPECT_EQ(bar->shownWidth(), full);  // appearing is one step
    rig.clock.advance(0.1);
    bar->tick();
    ASSERT_LT(bar->barWidth(), full);
    EXPECT_GT(bar->shownWidth(), bar->barWidth());  // the tick's shrink has only begun
    ASSERT_TRUE(::velmor::test::waitFor([&] { return bar->shownWidth() == bar->barWidth(); }, 2000));
    // Pinning takes the bar away at once.
    rig.island.setPinned(true);
    bar->tick();
    EXPECT_EQ(bar->barWidth(), 0);
    EXPECT_EQ(bar->shownWidth(), 0);
}

TEST(IslandPanel, TheDropFadesAwayForTheFinishedCardAlone) {
    IslandPanelGuiRig rig;
    rig.settle();
    rig.board.finishedValue =
        BoardFinished{"s1", "api", {}, std::string("All 42 tests pass."), false, test::kAheadOfTheWall};
    rig.board.publish();
    rig.settle(0.01);
    ASSERT_EQ(rig.island.view(), IslandView::Card);
    auto* drop = qobject_cast<StaticDropView*>(rig.window.panel()->character());
    ASSERT_NE(drop, nullptr);
    EXPECT_GT(drop->opacity(), 0.5);  // easing out, not gone in one step
    rig.finishMotion();
    EXPECT_EQ(drop->opacity(), 0);
}

TEST(IslandPanel, PrewarmBuildsHomeAndPageBeforeTheFirstOpening) {
    IslandPanelGuiRig rig;
    rig.settle();
    EXPECT_EQ(rig.window.panel()->homeView(), nullptr);
    rig.clock.advance(3.0);
    EXPECT_EQ(rig.window.prewarm().stage(), 1);
    EXPECT_NE(rig.window.panel()->homeView(), nullptr);
    EXPECT_NE(rig.window.panel()->pageView(), nullptr);
    EXPECT_EQ(rig.window.panel()->cardView(), nullptr);
    rig.clock.advance(0.7);
    EXPECT_EQ(rig.window.prewarm().stage(), 3);
}

TEST(IslandPanel, StepAsideHidesAndReturns) {
    IslandPanelGuiRig rig;
    rig.settle();
    rig.window.controller().stepAside(true, "panel");
    EXPECT_FALSE(rig.window.panel()->isVisible());
    rig.window.controller().stepAside(false, "panel");
    EXPECT_TRUE(rig.window.panel()->isVisible());
    EXPECT_EQ(rig.logs.back(), "Island: back after the panel");
}

TEST(IslandPanel, HeaderTabsFollowTheView) {
    IslandPanelGuiRig rig;
    rig.currentPage = "chat";
    rig.chatRunning = true;
    rig.settle();
    IslandHeader* header = rig.window.panel()->header();
    rig.window.controller().fsm().setState(IslandStateMachine::State::Home);
    rig.window.controller().expand(IslandView::Page);
    EXPECT_TRUE(header->chatTab()->isOn());
    EXPECT_FALSE(header->pagesTab()->isOn());
    EXPECT_TRUE(header->chatTab()->hasDot());
    rig.currentPage = "today";
    header->refresh();
    EXPECT_TRUE(header->pagesTab()->isOn());
    rig.window.controller().expand(IslandView::Card);
    EXPECT_FALSE(header->homeTab()->isOn() || header->chatTab()->isOn() || header->pagesTab()->isOn());
    header->lockButton()->click();
    EXPECT_TRUE(rig.island.isPinned());
    EXPECT_EQ(header->lockButton()->toolTip(), "Unlock: Velmor closes on its own again");
    // The close button folds the island deliberately, over the pin.
    header->closeButton()->click();
    EXPECT_EQ(rig.island.mode(), IslandMode::Compact);
    EXPECT_FALSE(rig.island.isPinned());
}

// The Pages tab brings the sheet back to its pages and opens the island on it through the notch,
// which the keeper gave the rig's controller; the log names the sheet's page.
TEST(IslandPanel, ThePagesTabOpensTheIslandOnTheSheet) {
    IslandPanelGuiRig rig;
    std::vector<std::string> lines;
    VelmorNotchKeeper keeper({.notch = rig.notch,
                              .neighbours = rig.neighbours,
                              .log = [&](const std::string& line) { lines.push_back(line); }});
    keeper.start(rig.board, [&] { return &rig.window.controller(); });
    rig.currentPage = "files";
    rig.settle();
    ASSERT_EQ(rig.island.mode(), IslandMode::Hidden);
    rig.window.panel()->header()->pagesTab()->click();
    EXPECT_EQ(rig.pagesShown, 1);
    EXPECT_EQ(rig.island.mode(), IslandMode::Expanded);
    EXPECT_EQ(rig.island.view(), IslandView::Page);
    EXPECT_TRUE(rig.notch.sheetOpen());
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "Velmor island: pages on files");
}

// Only a shown page is watched by its crossings; home and a fold give the panel its moves back.
TEST(IslandPanel, AShownPageIsWatchedByItsCrossingsAlone) {
    IslandPanelGuiRig rig;
    rig.currentPage = "today";
    rig.settle();
    QWindow* window = rig.window.panel()->windowHandle();
    EXPECT_EQ(rig.crossings->window, nullptr);
    rig.window.controller().fsm().setState(IslandStateMachine::State::Home);
    rig.window.controller().expand(IslandView::Home);
    rig.settle();
    EXPECT_EQ(rig.crossings->window, nullptr);
    rig.window.controller().expand(IslandView::Page);
    // The header's buttons at least take the pointer.
    VELMOR_WAIT_TRUE(rig.crossings->window == window && !rig.crossings->spots.empty(), 5000);
    rig.window.panel()->header()->closeButton()->click();
    EXPECT_NE(rig.island.mode(), IslandMode::Expanded);
    EXPECT_EQ(rig.crossings->window, nullptr);
}

// On a small logical screen the panel takes the room the screen leaves: the page island fills
// it, home keeps its size where it fits, and the header's tabs, lock and close stay inside.
TEST(IslandPanel, ASmallPanelKeepsEveryViewAndButtonInside) {
    IslandPanelGuiRig rig;
    rig.settle();
    IslandPanel* panel = rig.window.panel();
    IslandHeader* header = panel->header();
    for (const QSize room : {QSize(640, 360), QSize(683, 384), QSize(880, 540)}) {
        SCOPED_TRACE(room.width());
        rig.island.setPanelSize(QSizeF(room));
        panel->reshapeNow();
        EXPECT_EQ(panel->size(), room);
        rig.window.controller().fsm().setState(IslandStateMachine::State::Home);
        for (IslandView view : {IslandView::Home, IslandView::Page}) {
            rig.window.controller().expand(view);
            rig.finishMotion();
            const QRectF island = panel->targetIsland();
            EXPECT_TRUE(QRectF(panel->rect()).contains(island)) << island.width() << "x" << island.height();
            EXPECT_EQ(island.size(), view == IslandView::Home ? QSizeF(640, 200) : QSizeF(room));
            QWidget* root = panel->root(view);
            ASSERT_TRUE(root);
            EXPECT_TRUE(island.toAlignedRect().contains(root->geometry())) << root->geometry().width();
            for (QWidget* button : std::initializer_list<QWidget*>{
                     header->homeTab(), header->chatTab(), header->lockButton(), header->closeButton()}) {
                const QRect at(button->mapTo(panel, QPoint(0, 0)), button->size());
                EXPECT_TRUE(island.toAlignedRect().contains(at)) << at.x() << "," << at.y();
            }
        }
        keepShot(panel, QString("small-page-%1x%2").arg(room.width()).arg(room.height()));
        header->closeButton()->click();
        rig.finishMotion();
    }
}

}  // namespace
}  // namespace velmor

namespace velmor {
namespace {

TEST(IslandWindowController, DesktopPressesMovesAndSleepReachTheController) {
    IslandPanelGuiRig rig;
    rig.settle();
    rig.window.controller().fsm().click();
    ASSERT_EQ(rig.island.mode(), IslandMode::Expanded);
    rig.pointer->press();  // in another program
    EXPECT_EQ(rig.island.mode(), IslandMode::Compact);

    // Sleep and lock stop the polling, and moves do not start it again, until wake and unlock.
    const QRect panel = rig.window.panel()->geometry();
    QCursor::setPos(panel.center().x(), panel.top() + 5);
    struct Case {
        SleepWatch::Event off, on;
    };
    for (const Case& c : {Case{SleepWatch::Event::Sleep, SleepWatch::Event::Wake},
                          Case{SleepWatch::Event::Lock, SleepWatch::Event::Unlock}}) {
        rig.sleep->fire(c.off);
        EXPECT_TRUE(rig.window.controller().screenOff());
        EXPECT_FALSE(rig.window.controller().polling());
        rig.pointer->move();
        EXPECT_FALSE(rig.window.controller().polling());
        rig.sleep->fire(c.on);
        EXPECT_FALSE(rig.window.controller().screenOff());
        rig.pointer->move();
        EXPECT_TRUE(rig.window.controller().polling());
    }
    // Waking into a locked screen keeps it off.
    rig.sleep->fire(SleepWatch::Event::Lock);
    rig.sleep->fire(SleepWatch::Event::Sleep);
    rig.sleep->fire(SleepWatch::Event::Wake);
    EXPECT_TRUE(rig.window.controller().screenOff());
    rig.sleep->fire(SleepWatch::Event::Unlock);
    EXPECT_FALSE(rig.window.controller().screenOff());
}

// Where the desktop reports moves, the island follows them only near itself and off its own
// window, at its poll's pace: far away, or at rest anywhere, nothing wakes it. Over its window the
// window's own moves carry the pointer; reaching the window starts the following.
TEST(IslandWindowController, FollowsTheDesktopsMovesOnlyNearTheIsland) {
    QCursor::setPos(1000, 900);
    IslandPanelGuiRig rig;
    rig.settle();
    EXPECT_FALSE(rig.window.controller().polling());
    EXPECT_FALSE(rig.pointer->watching);

    IslandPanel* panel = rig.window.panel();
    const QPoint onIsland(panel->geometry().center().x(), panel->geometry().top() + 5);
    QCursor::setPos(onIsland);
    QEnterEvent enter(panel->mapFromGlobal(QPointF(onIsland)), panel->mapFromGlobal(QPointF(onIsland)),
                      QPointF(onIsland));
    QApplication::sendEvent(panel, &enter);
    EXPECT_TRUE(rig.window.controller().wasInIsland());
    EXPECT_FALSE(rig.pointer->watching);

    // A move over the window to just below the island, with the place in the event.
    const QPointF below(onIsland.x(), panel->geometry().top() + panel->targetIsland().bottom() + 20);
    QMouseEvent move(QEvent::MouseMove, panel->mapFromGlobal(below), below, Qt::NoButton, Qt::NoButton,
                     Qt::NoModifier);
    QApplication::sendEvent(panel->windowHandle(), &move);
    EXPECT_FALSE(rig.window.controller().wasInIsland());

    // Off the window but at the island's edge, the desktop's moves are followed.
    QCursor::setPos(below.toPoint());
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(panel, &leave);
    EXPECT_TRUE(rig.pointer->watching);
    EXPECT_EQ(rig.pointer->every, IslandPointerRules::kFastInterval);

    QCursor::setPos(1000, 900);
    rig.pointer->move();
    EXPECT_FALSE(rig.window.controller().wasInIsland());
    EXPECT_FALSE(rig.pointer->watching);
}

// A move the desktop reports is read where the monitor says the pointer went, not asked of Qt,
// whose answer costs a round trip that wakes its event reader too.
TEST(IslandWindowController, ADesktopMoveIsReadFromTheMonitor) {
    QCursor::setPos(1000, 900);
    IslandPanelGuiRig rig;
    rig.settle();
    IslandPanel* panel = rig.window.panel();
    const QPoint onIsland(panel->geometry().center().x(), panel->geometry().top() + 5);
    const QPoint below(onIsland.x(),
                       panel->geometry().top() + static_cast<int>(panel->targetIsland().bottom()) + 20);
    rig.pointer->at = below;
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(panel, &leave);
    ASSERT_TRUE(rig.pointer->watching);
    EXPECT_FALSE(rig.window.controller().wasInIsland());

    // Qt still has the pointer far away; the monitor has it on the island.
    rig.pointer->asked = 0;
    rig.pointer->moveTo(onIsland);
    EXPECT_GT(rig.pointer->asked, 0);
    EXPECT_TRUE(rig.window.controller().wasInIsland());
    rig.pointer->moveTo(QPoint(1000, 900));
    EXPECT_FALSE(rig.window.controller().wasInIsland());
    EXPECT_FALSE(rig.pointer->watching);
}

// Where the desktop reports no moves a timer polls, and only near the island and off its window:
// the open island with the pointer far away, or over the island's own window, runs no timer.
TEST(IslandWindowController, WithoutTheDesktopsMovesTheTimerPollsOnlyNearTheIsland) {
    QCursor::setPos(1000, 900);
    IslandPanelGuiRig rig;
    rig.pointer->activeNow = false;
    rig.settle();
    rig.window.controller().fsm().setState(IslandStateMachine::State::Home);
    rig.window.controller().expand(IslandView::Home);
    rig.settle();
    ASSERT_EQ(rig.island.mode(), IslandMode::Expanded);
    EXPECT_TRUE(rig.window.controller().polling());
    EXPECT_FALSE(rig.window.pollTimerRunning());

    IslandPanel* panel = rig.window.panel();
    const QPoint onIsland(panel->geometry().center().x(), panel->geometry().top() + 5);
    QCursor::setPos(onIsland);
    QEnterEvent enter(panel->mapFromGlobal(QPointF(onIsland)), panel->mapFromGlobal(QPointF(onIsland)),
                      QPointF(onIsland));
    QApplication::sendEvent(panel, &enter);
    EXPECT_TRUE(rig.window.controller().wasInIsland());
    EXPECT_FALSE(rig.window.pollTimerRunning());

    const QPoint below(onIsland.x(),
                       panel->geometry().top() + static_cast<int>(panel->targetIsland().bottom()) + 20);
    QCursor::setPos(below);
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(panel, &leave);
    EXPECT_FALSE(rig.window.controller().wasInIsland());
    EXPECT_TRUE(rig.window.pollTimerRunning());

    QCursor::setPos(1000, 900);
    rig.window.controller().pollFrame();
    EXPECT_FALSE(rig.window.pollTimerRunning());
}

TEST(IslandWindowController, APressInOneOfVelmorsOwnWindowsIsNotAnOutsideClick) {
    // The pointer is shared by every test in this process: start well away from the island, which
    // an earlier test may have left it over.
    QCursor::setPos(1000, 900);
    IslandPanelGuiRig rig;
    rig.settle();
    QWidget menu(nullptr, Qt::Popup);
    menu.setGeometry(40, 700, 200, 120);
    menu.show();
    QWidget hidden;
    hidden.setGeometry(300, 700, 100, 100);
    QWindow* panel = rig.window.panel()->windowHandle();
    const QRect frame = rig.window.panel()->geometry();
    const QRectF island = rig.window.panel()->targetIsland();

    struct Case {
        const char* name;
        QPoint at;
        QWindow* own;
    };
    for (const Case& c : {
             Case{"the menu", {100, 750}, menu.windowHandle()},
             Case{"a hidden window", {350, 750}, nullptr},
             Case{"nowhere of ours", {1000, 900}, nullptr},
             Case{"the island", frame.topLeft() + island.center().toPoint(), panel},
             Case{"the panel outside its shape", {frame.left() + 4, frame.bottom() - 4}, nullptr},
         }) {
        EXPECT_EQ(ownWindowAt(c.at), c.own) << c.name;
    }

    rig.window.controller().fsm().click();
    ASSERT_EQ(rig.island.mode(), IslandMode::Expanded);
    rig.pointer->press(menu.windowHandle());
    EXPECT_EQ(rig.island.mode(), IslandMode::Expanded);
    rig.pointer->press(nullptr);
    EXPECT_EQ(rig.island.mode(), IslandMode::Compact);
}

TEST(IslandCompactCount, CountsBothSourcesInItsTooltip) {
    FakeClock clock;
    VelmorIsland island;
    VelmorNotch notch{island};
    test::FakeIslandBoard board;
    int starts = 0;
    int storeNeeds = 0;
    IslandNeighbours neighbours{test::quietNeighbours([&](IslandNeighbours::Deps& n) {
        n.storeNeedsCount = [&] { return storeNeeds; };
        n.storeStart = [&] { ++starts; };
    })};
    IslandCompactCount count(IslandContext{island, board, neighbours, clock, notch});
    EXPECT_EQ(count.toolTip(), "Nothing needs you");
    storeNeeds = 2;
    board.setApproval("a1");
    EXPECT_EQ(count.toolTip(), "3 waiting on you");
    count.show();
    count.hide();
    count.show();
    EXPECT_EQ(starts, 1);
}

// The kit's badge and ring: the badge with the total only while something waits, the ring with
// the days of the store's ring decision only while there is one.
TEST(IslandCompactCount, ShowsTheKitsBadgeAndRing) {
    FakeClock clock;
    VelmorIsland island;
    VelmorNotch notch{island};
    test::FakeIslandBoard board;
    int storeNeeds = 0;
    bool ring = false;
    IslandNeighbours neighbours{test::quietNeighbours([&](IslandNeighbours::Deps& n) {
        n.storeNeedsCount = [&] { return storeNeeds; };
        n.storeHasRingDecision = [&] { return ring; };
        n.ringDaysToRevisit = [] { return 5; };
    })};
    IslandCompactCount count(IslandContext{island, board, neighbours, clock, notch});
    count.resize(60, 20);
    count.show();
    EXPECT_FALSE(count.badge()->isVisible());
    EXPECT_FALSE(count.ring()->isVisible());
    storeNeeds = 12;
    ring = true;
    count.refresh();
    EXPECT_TRUE(count.badge()->isVisible());
    EXPECT_EQ(count.badge()->count(), 12);
    EXPECT_EQ(count.badge()->sideSpace(), 4.0);
    EXPECT_TRUE(count.ring()->isVisible());
    EXPECT_EQ(count.ring()->arcColor(), QColor("#F5A524")) << "five days left is close";
    EXPECT_DOUBLE_EQ(count.ring()->arcFraction(), 25.0 / 30.0);
    // On the island's black, as the petit island shows it.
    count.setAutoFillBackground(true);
    count.setPalette(QPalette(Qt::black));
    QImage shot = count.grab().toImage();
    const QString dir = QStringLiteral(VELMOR_BIN_DIR) + "/../artifacts/island";
    QDir().mkpath(dir);
    shot.scaled(shot.size() * 4).save(dir + "/compact-count.png");
}

}  // namespace
}  // namespace velmor

namespace velmor {
namespace {

TEST(IslandWindowController, PicksScreensAndSurvivesAnEmptyList) {
    const IslandDisplayChoice choices[] = {
        IslandDisplayChoice{}, kindChoice(IslandDisplayChoice::Kind::MenuBar),
        kindChoice(IslandDisplayChoice::Kind::FollowMouse), displayChoice("X")};
    for (const auto& choice : choices) {
        EXPECT_EQ(IslandWindowController::pickScreen(choice, {}, nullptr, QPoint()), nullptr);
    }
    QScreen* primary = QGuiApplication::primaryScreen();
    const QString id = IslandWindowController::displayId(primary);
    // A display that is not connected, the notch (none on Linux) and a pointer off every screen
    // all fall back to the main screen.
    EXPECT_EQ(IslandWindowController::pickScreen(displayChoice("gone"), {primary}, primary, {}), primary);
    EXPECT_EQ(IslandWindowController::pickScreen(kindChoice(IslandDisplayChoice::Kind::FollowMouse),
                                                 {primary}, primary, QPoint(-50000, -50000)),
              primary);
    if (!id.isEmpty()) {
        EXPECT_EQ(IslandWindowController::pickScreen(displayChoice(id.toStdString()), {primary}, nullptr, {}),
                  primary);
    }
}

TEST(VelmorNotch, IslandChangeAsksTheCharacterToStepAway) {
    VelmorIsland island;
    test::FakeIslandBoard board;
    int avoids = 0;
    IslandNeighbours neighbours{
        test::quietNeighbours([&](IslandNeighbours::Deps& n) { n.avoidIsland = [&] { ++avoids; }; })};
    VelmorNotch notch(island);
    VelmorNotchKeeper keeper({.notch = notch, .neighbours = neighbours, .log = {}});
    keeper.start(board, {});
    keeper.islandChanged();
    EXPECT_EQ(avoids, 0);  // on the next turn
    QApplication::processEvents();
    EXPECT_EQ(avoids, 1);
    EXPECT_FALSE(notch.sheetOpen());
}

}  // namespace
}  // namespace velmor
