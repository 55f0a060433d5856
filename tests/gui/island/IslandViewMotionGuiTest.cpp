/*
 * Checks what the island's panel shows while it moves from one view to another or folds, and that
 * a fading view can draw a child with a fade of its own. The motion tests share a rig that drives
 * the real window controller from a fake clock: open a view and let it rest, start a change, jump
 * to a chosen moment, then wait for a real frame to draw that moment. Opacity, scale, visibility
 * and click-through are read from the widgets themselves. The last test needs no rig; it grabs a
 * widget by hand and collects Qt's warnings through a temporary message handler.
 */
#include <gtest/gtest.h>
#include <QApplication>
#include <QGraphicsOpacityEffect>
#include <QTest>

#include "Velmor/core/FakeClock.h"
#include "Velmor/island/IslandFadeEffect.h"
#include "Velmor/island/IslandHeader.h"
#include "Velmor/island/IslandNeighbours.h"
#include "Velmor/island/IslandWindowController.h"
#include "Velmor/island/VelmorIsland.h"
#include "Velmor/island/VelmorNotch.h"
#include "tests/app/island/FakeIslandBoard.h"
#include "tests/app/island/QuietNeighbours.h"
#include "tests/support/WaitFor.h"

namespace velmor {
namespace {

// Members are initialised in declaration order, so `reduce` has its value before the neighbours
// are built. The callback captures `this` and reads `reduce` when called, so a rig must stay where
// it was constructed.
struct MotionRig {
    FakeClock clock;
    VelmorIsland island;
    VelmorNotch notch{island};
    test::FakeIslandBoard board;
    const bool reduce;
    IslandNeighbours neighbours{test::quietNeighbours(
        [&](IslandNeighbours::Deps& n) { n.reduceMotion = [this] { return reduce; }; })};
    std::unique_ptr<IslandWindowController> window;
    // Fake time at the end of the last settle(); at() counts from here.
    double start = 0;

    explicit MotionRig(bool reduceMotion = false) : reduce(reduceMotion) {
        window = std::make_unique<IslandWindowController>(
            IslandContext{island, board, neighbours, clock, notch}, IslandDesktop{}, IslandPanel::Deps{},
            [](const std::string&) {});
        QApplication::processEvents();
    }
    IslandPanel* panel() { return window->panel(); }
    // Puts the state machine into Home directly, so a test need not act out the steps that lead
    // there, and returns only once the view is at rest.
    void open(IslandView view) {
        window->controller().fsm().setState(IslandStateMachine::State::Home);
        window->controller().expand(view);
        settle();
    }
    // Frames come from a real timer and draw the fake clock's moment; with the clock standing
    // still, a test waits for the state of that moment to show.
    void settle() {
        // The clock jumps first and the wait follows, since a frame can only draw the end of the
        // motion once the fake time has reached it. The limit of 10000 is real time, not fake
        // time.
        clock.advance(2);
        VELMOR_WAIT_TRUE(!panel()->animating(), 10000);
        start = clock.now();
    }
    // Moves the fake clock to `t` seconds after the last settle.
    void at(double t) { clock.advance(start + t - clock.now()); }
    // Null when the widget has no effect or one of another class, which is why the waits test the
    // pointer before reading the opacity.
    static const IslandFadeEffect* look(QWidget* w) {
        return qobject_cast<IslandFadeEffect*>(w->graphicsEffect());
    }
};

TEST(IslandViewMotionPanel, TheDepartingViewFadesAndStepsBackThenGoes) {
    MotionRig rig;
    rig.open(IslandView::Home);
    QWidget* home = rig.panel()->root(IslandView::Home);
    ASSERT_NE(home, nullptr);
    EXPECT_FALSE(rig.panel()->animating());
    EXPECT_EQ(home->graphicsEffect(), nullptr);

    // No settle() here: the checks up to the first at() look at the very start of the change, with
    // the fake clock standing still.
    rig.window->controller().expand(IslandView::Card);
    QWidget* card = rig.panel()->root(IslandView::Card);
    ASSERT_NE(card, nullptr);
    // At once: the departing view is still there but takes no clicks; the arriving one waits.
    EXPECT_TRUE(home->isVisible());
    EXPECT_TRUE(home->testAttribute(Qt::WA_TransparentForMouseEvents));
    EXPECT_TRUE(card->isVisible());
    EXPECT_FALSE(card->testAttribute(Qt::WA_TransparentForMouseEvents));
    ASSERT_NE(MotionRig::look(card), nullptr);
    EXPECT_EQ(MotionRig::look(card)->opacity(), 0);

    rig.at(0.08);
    // The jump alone redraws nothing, so this waits for the frame that shows 0.08 s. As the clock
    // is still, the values read next belong to that same moment.
    VELMOR_WAIT_TRUE(MotionRig::look(home) && MotionRig::look(home)->opacity() < 1, 10000);
    EXPECT_GT(MotionRig::look(home)->opacity(), 0);
    EXPECT_LT(MotionRig::look(home)->opacity(), 1);
    EXPECT_GT(MotionRig::look(home)->scale(), 0.97);
    EXPECT_LT(MotionRig::look(home)->scale(), 1);
    EXPECT_TRUE(rig.panel()->animating());

    // The departing view is gone by now although the change as a whole may still be running; the
    // arriving one must stay visible throughout.
    rig.at(0.17);
    VELMOR_WAIT_TRUE(!home->isVisible(), 10000);
    EXPECT_TRUE(card->isVisible());

    rig.at(1.5);
    VELMOR_WAIT_TRUE(!rig.panel()->animating(), 10000);
    EXPECT_FALSE(rig.panel()->fading());
    // A view at rest carries no effect, just as the home view did before the change.
    EXPECT_EQ(card->graphicsEffect(), nullptr);
    EXPECT_FALSE(home->isVisible());
}

TEST(IslandViewMotionPanel, FoldingFadesTheContentOutInATenthOfASecond) {
    MotionRig rig;
    rig.open(IslandView::Page);
    QWidget* page = rig.panel()->root(IslandView::Page);
    ASSERT_NE(page, nullptr);
    rig.window->controller().collapse(true);
    // The mode switches at once, while the page and header stay visible to fade; the header
    // already lets clicks through.
    ASSERT_EQ(rig.island.mode(), IslandMode::Compact);
    EXPECT_TRUE(page->isVisible());
    EXPECT_TRUE(rig.panel()->header()->isVisible());
    EXPECT_TRUE(rig.panel()->header()->testAttribute(Qt::WA_TransparentForMouseEvents));
    rig.at(0.05);
    VELMOR_WAIT_TRUE(MotionRig::look(page) && MotionRig::look(page)->opacity() < 1, 10000);
    EXPECT_GT(MotionRig::look(page)->opacity(), 0);
    EXPECT_LT(MotionRig::look(page)->opacity(), 1);
    // Just past a tenth of a second, so a fade that runs longer would leave the page visible and
    // time out the wait.
    rig.at(0.11);
    VELMOR_WAIT_TRUE(!page->isVisible(), 10000);
    EXPECT_FALSE(rig.panel()->header()->isVisible());
    rig.at(2);
    VELMOR_WAIT_TRUE(!rig.panel()->animating(), 10000);
}

TEST(IslandViewMotionPanel, ReduceMotionFadesWithoutTheStepAndSettlesSooner) {
    MotionRig rig(true);
    rig.open(IslandView::Home);
    QWidget* home = rig.panel()->root(IslandView::Home);
    rig.window->controller().expand(IslandView::Card);
    rig.at(0.075);
    VELMOR_WAIT_TRUE(MotionRig::look(home) && MotionRig::look(home)->opacity() < 1, 10000);
    // Halfway through a straight fade of 0.15 s: 1 - 0.075 / 0.15 = 0.5. The scale stays at
    // exactly 1 because only the opacity changes.
    EXPECT_NEAR(MotionRig::look(home)->opacity(), 0.5, 0.01);
    EXPECT_EQ(MotionRig::look(home)->scale(), 1);
    // Just after the 0.15 s end, and the panel must already report that no fade is left.
    rig.at(0.151);
    VELMOR_WAIT_TRUE(!home->isVisible(), 10000);
    EXPECT_FALSE(rig.panel()->fading());
}

// Qt's painter warnings while the panel draws; empty when no two painters met on one device.
std::vector<std::string>* g_painterWarnings = nullptr;
// Qt takes a plain function here, so the list is reached through a global pointer. Messages that
// do not match are dropped, not passed to the previous handler.
void catchPainterWarnings(QtMsgType type, const QMessageLogContext&, const QString& text) {
    if (g_painterWarnings && type == QtWarningMsg && text.contains("Painter"))
        g_painterWarnings->push_back(text.toStdString());
}

TEST(IslandFadeEffectGui, AFadingViewDrawsAPageThatFadesItselfWithOnePainterAtATime) {
    // An expanded view fading in (or stepping) while the page inside it slides in with its own fade.
    for (const double scale : {1.0, 0.96}) {
        SCOPED_TRACE(scale);
        QWidget view;
        view.resize(200, 120);
        view.setStyleSheet("background:#203040;");
        view.setAttribute(Qt::WA_StyledBackground);
        auto* page = new QWidget(&view);
        // Covers the middle of the 200 by 120 view, the point (100, 60), where the colour is
        // sampled below.
        page->setGeometry(20, 20, 160, 80);
        page->setStyleSheet("background:#f0a020;");
        page->setAttribute(Qt::WA_StyledBackground);
        auto* pageFade = new QGraphicsOpacityEffect(page);
        pageFade->setOpacity(0.5);
        page->setGraphicsEffect(pageFade);
        auto* viewFade = new IslandFadeEffect(&view);
        viewFade->setLook(0.8, scale);
        view.setGraphicsEffect(viewFade);

        std::vector<std::string> warnings;
        g_painterWarnings = &warnings;
        // The handler is in place only around the grab and is taken out before the checks. The
        // pointer is cleared as well, because the list it refers to ends with this pass of the
        // loop.
        const QtMessageHandler before = qInstallMessageHandler(catchPainterWarnings);
        const QImage drawn = view.grab().toImage();
        qInstallMessageHandler(before);
        g_painterWarnings = nullptr;

        // The streamed text is evaluated only when the check fails, so front() is never called on
        // an empty list.
        EXPECT_TRUE(warnings.empty()) << warnings.front();
        // The page is drawn, faded over the view's own background.
        const QColor mid = drawn.pixelColor(drawn.width() / 2, drawn.height() / 2);
        // Half of the page over the view gives red (240 + 32) / 2 = 136 against blue (32 + 64) / 2
        // = 48. The view alone has red 32 and blue 64, so a missing page fails here.
        EXPECT_GT(mid.red(), mid.blue());
        EXPECT_GT(mid.alpha(), 0);
    }
}

}  // namespace
}  // namespace velmor
