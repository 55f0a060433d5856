// What the floating drop shows from the board, the stage and its own flags; the speech bubble's
// outline, its width cap and its appearance.
#include <gtest/gtest.h>

#include <cmath>

#include <QApplication>
#include <QTest>

#include "Velmor/characterview/VelmorFloating.h"
#include "Velmor/characterview/VelmorFloatingBubbleView.h"
#include "Velmor/characterview/VelmorFloatingView.h"
#include "Velmor/characterview/VelmorSpeechBubble.h"
#include "tests/support/WaitFor.h"

namespace velmor {
namespace {

using In = VelmorFloatingView::Inputs;

TEST(VelmorFloatingViewTest, MoodRateAndMotionFollowTheBoardBeforeTheStage) {
    struct Case {
        const char* name;
        In in;
        VelmorMood mood;
        bool still;
        bool moving;
        double fps;
    };
    In waitingDragged;
    waitingDragged.needsCount = 1;
    waitingDragged.dragging = true;
    waitingDragged.visible = true;
    In failed;
    failed.finishedFailed = true;
    failed.visible = true;
    // The expected mood is Liquid, so this Thinking must not show through: a failed notice still
    // hides the stage's mood.
    failed.stageMood = VelmorMood::Thinking;
    In finished = failed;
    // False is not the same as unset. idleThinking has the same stage mood and visibility but
    // leaves this field alone, and it expects Thinking where this case expects Done.
    finished.finishedFailed = false;
    In idleThinking;
    idleThinking.stageMood = VelmorMood::Thinking;
    idleThinking.visible = true;
    In working;
    working.working = true;
    working.visible = true;
    working.bubbleUp = true;
    // The copy keeps the waiting request and the drag, so the expected Done can only come from the
    // reaction outranking Urgent.
    In reacting = waitingDragged;
    reacting.reacting = true;
    In overIsland = waitingDragged;
    // Still dragged and visible, as in the copied case; this one flag turns moving off while still
    // stays false.
    overIsland.hiddenForIsland = true;
    In restingSleep;
    restingSleep.stageMood = VelmorMood::Sleep;
    restingSleep.visible = true;
    In gazing;  // the pointer moving near the drop, nothing else under way
    gazing.gaze = VelmorPoint{1.2, -0.4};
    gazing.visible = true;
    const Case cases[] = {
        {"a gaze alone: a frame per new gaze, no clock", gazing, VelmorMood::Liquid, true, false, 60},
        {"a waiting request while dragged", waitingDragged, VelmorMood::Urgent, false, true, 60},
        {"a failed notice, nothing active", failed, VelmorMood::Liquid, true, false, 60},
        {"a finished notice", finished, VelmorMood::Done, true, false, 60},
        {"nothing on the board, the stage thinks", idleThinking, VelmorMood::Thinking, false, true, 30},
        {"work under way with the bubble up", working, VelmorMood::Thinking, false, true, 60},
        {"a click's reaction wins over the board", reacting, VelmorMood::Done, false, true, 60},
        {"hidden for the island", overIsland, VelmorMood::Urgent, false, false, 60},
        {"the stage's own mood at rest", restingSleep, VelmorMood::Sleep, true, false, 60},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto look = VelmorFloatingView::look(c.in);
        EXPECT_EQ(look.mood, c.mood);
        EXPECT_EQ(look.still, c.still);
        EXPECT_EQ(look.moving, c.moving);
        EXPECT_EQ(look.fps, c.fps);
    }
}

TEST(VelmorFloatingViewTest, ReducedMotionRestsTheFormAndDropsTheGaze) {
    In in;
    in.stageForm = VelmorForm::Alert;
    in.gaze = VelmorPoint{0.5, -0.2};
    in.size = VelmorFloatingSize::Small;
    in.held = true;
    auto look = VelmorFloatingView::look(in);
    EXPECT_EQ(look.form, VelmorForm::Alert);
    EXPECT_TRUE(look.gaze);
    EXPECT_EQ(look.size, 56);
    EXPECT_TRUE(look.dot);
    // The other inputs stay as they were, so the changed form and the missing gaze come from this
    // flag alone.
    in.reduceMotion = true;
    look = VelmorFloatingView::look(in);
    EXPECT_EQ(look.form, VelmorForm::Rest);
    EXPECT_FALSE(look.gaze);
}

// The y of the tail's point: the outline's point on the rectangle's outer edge.
std::optional<double> tailPointY(const QPainterPath& path, double edgeX) {
    // Walks the path's elements in drawing order and takes the first whose x lies on the edge. An
    // outline that never reaches the edge gives nullopt, which the caller must rule out before
    // reading the value.
    for (int i = 0; i < path.elementCount(); ++i) {
        const auto e = path.elementAt(i);
        if (std::abs(e.x - edgeX) < 1e-6) return e.y;
    }
    return std::nullopt;
}

TEST(VelmorSpeechBubbleTest, TailLiftIsCappedAndMirrors) {
    struct Case {
        double height;
        double lift;
        double above;  // the tail point's height above the bottom edge
    };
    // The expected heights fit a cap of the bubble's height less 30, never below zero: at height
    // 40 a lift of 25 is cut to 10 and 5 passes, at 30 or 20 nothing is left, and at 100 a lift of
    // 40 is under the cap of 70. Negative and NaN lifts count as zero.
    const Case cases[] = {{40, 25, 10}, {40, 5, 5},    {40, -7, 0},          {30, 12, 0},
                          {20, 12, 0},  {100, 40, 40}, {60, std::nan(""), 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.height);
        SCOPED_TRACE(c.lift);
        // The origin is away from zero, so an outline that ignored the rectangle's position would
        // fail.
        const QRectF r(10, 20, 200, c.height);
        const auto left = VelmorSpeechBubble{true, c.lift}.path(r);
        const auto right = VelmorSpeechBubble{false, c.lift}.path(r);
        ASSERT_TRUE(tailPointY(left, r.left()));
        // y grows downwards, so the height above the bottom is bottom minus y. For height 40 and
        // lift 5 the bottom is 60 and the point lies at 55.
        EXPECT_NEAR(r.bottom() - *tailPointY(left, r.left()), c.above, 1e-6);
        ASSERT_TRUE(tailPointY(right, r.right()));
        EXPECT_NEAR(r.bottom() - *tailPointY(right, r.right()), c.above, 1e-6);
        // The 8-point strip is empty but for the tail, on the tail's side only.
        const QPointF stripLeft(r.left() + 4, r.top() + 2), stripRight(r.right() - 4, r.top() + 2);
        // Twelve points in is past the 8-point strip on either side, and mid-height keeps clear of
        // the rounded corners.
        const QPointF bodyLeft(r.left() + 12, r.center().y()), bodyRight(r.right() - 12, r.center().y());
        EXPECT_FALSE(left.contains(stripLeft));
        EXPECT_TRUE(left.contains(bodyLeft));
        EXPECT_TRUE(left.contains(bodyRight));
        EXPECT_FALSE(right.contains(stripRight));
        EXPECT_TRUE(right.contains(bodyLeft));
        EXPECT_FALSE(left.boundingRect().left() < r.left() - 1e-6);
        EXPECT_FALSE(right.boundingRect().right() > r.right() + 1e-6);
    }
}

// A card of a given ideal width whose height grows as it is made narrower.
class WideCard : public QWidget {
public:
    explicit WideCard(int ideal) : m_ideal(ideal) {}
    QSize sizeHint() const override { return {m_ideal, 20}; }
    bool hasHeightForWidth() const override { return true; }
    // Keeps the area of ideal times 20, rounding the height up: an ideal of 492 squeezed to 332
    // gives 9840 / 332, or 30. The max keeps a zero width from dividing by zero.
    int heightForWidth(int w) const override { return (m_ideal * 20 + w - 1) / std::max(w, 1); }

private:
    int m_ideal;
};

TEST(VelmorFloatingBubbleViewTest, WidthIsCappedAndHeightFollows) {
    VelmorBubbleTail tail;
    VelmorFloatingBubbleView wide(new WideCard(492), tail, true);
    // The cap of 340 includes the 8-point tail strip, so the card gets 332 and wraps to a height
    // of 30.
    EXPECT_EQ(wide.sizeHint(), QSize(340, 30));
    VelmorFloatingBubbleView narrow(new WideCard(192), tail, true);
    // Under the cap the card keeps its ideal 192, and the strip makes it 200.
    EXPECT_EQ(narrow.sizeHint(), QSize(200, 20));
}

TEST(VelmorFloatingBubbleViewTest, InsetFollowsTheTailAndAppearanceHonoursReducedMotion) {
    VelmorBubbleTail tail;
    auto* card = new WideCard(192);
    QWidget host;
    host.resize(400, 100);
    // The host owns the view and deletes it at the end of the test, before the tail declared above
    // goes away.
    auto& view = *new VelmorFloatingBubbleView(card, tail, false, &host);
    EXPECT_FALSE(view.shown());
    // Grows in with a glow that flares and settles.
    host.show();
    view.resize(view.sizeHint());
    EXPECT_EQ(card->geometry(), QRect(8, 0, 192, 20));
    tail.left = false;
    // The view isn't told of a change in the tail by itself; this call lays the card out again,
    // moving it from x 8 to 0 as the strip changes sides.
    view.tailChanged();
    EXPECT_EQ(card->geometry(), QRect(0, 0, 192, 20));
    EXPECT_TRUE(view.shown());
    EXPECT_TRUE(view.bright());
    EXPECT_DOUBLE_EQ(view.glowOpacity(), 0.48);
    // The glow settles in real time, so the test runs the event loop until it has, for at most
    // five seconds.
    VELMOR_WAIT_TRUE(!view.bright(), 5000);
    EXPECT_NEAR(view.glowOpacity(), 0.3, 1e-9);
    EXPECT_NEAR(view.appear(), 1, 1e-9);

    // Under reduced motion it is there at once, without the pulse.
    VelmorFloatingBubbleView still(new WideCard(100), tail, true);
    still.show();
    // No events are processed after show(), so an appearance that needed even one timer tick would
    // fail here.
    EXPECT_TRUE(still.shown());
    EXPECT_FALSE(still.bright());
    EXPECT_EQ(still.appear(), 1);
    EXPECT_DOUBLE_EQ(still.glowOpacity(), 0.3);
}

}  // namespace
}  // namespace velmor
