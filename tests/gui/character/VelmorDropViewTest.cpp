// The drop view's frame clock: when it runs, when it settles, and that a view leaves nothing behind.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include <QApplication>
#include <QScreen>
#include <QWidget>

#include "Velmor/characterview/VelmorDropEnvironment.h"
#include "Velmor/characterview/VelmorDropView.h"
#include "Velmor/core/FakeClock.h"
#include "Velmor/ui/IslandViewActive.h"
#include "tests/support/GoldenFrames.h"

namespace velmor {
namespace {

class VelmorDropViewTest : public ::testing::Test {
protected:
    void SetUp() override {
        environment.setClock(&clock);
        environment.setReduceMotion([this] { return reduce; });
    }
    // Ticks the view's clock at 60 fps for `seconds` of fake time, as long as it stays linked.
    void ticks(VelmorDropView& v, double seconds) {
        for (double t = 0; t < seconds && v.clock().linked(); t += 1.0 / 60) {
            clock.advance(1.0 / 60);
            v.clock().tick();
        }
    }
    std::unique_ptr<VelmorDropView> shown(VelmorDropView::Spec spec) {
        spec.environment = &environment;
        auto v = std::make_unique<VelmorDropView>(spec, VelmorRandom{5, false});
        v->resize(120, 120);
        v->show();
        return v;
    }

    FakeClock clock;
    VelmorDropEnvironment environment;
    bool reduce = false;
};

TEST_F(VelmorDropViewTest, RestingDropSettlesAndAGazeWakesIt) {
    auto v = shown({VelmorMood::Liquid});
    EXPECT_TRUE(v->clock().linked());
    EXPECT_GT(v->renders(), 0);
    ticks(*v, 2.4);
    EXPECT_TRUE(v->clock().linked());
    ticks(*v, 0.5);
    EXPECT_FALSE(v->clock().linked());
    EXPECT_TRUE(v->clock().on());
    const QImage frozen = v->picture();
    v->setGaze(VelmorPoint{1, 1});
    EXPECT_TRUE(v->clock().linked());
    ticks(*v, 3);
    EXPECT_FALSE(v->clock().linked());
    EXPECT_NE(v->picture(), frozen);
}

// A still drop whose gaze follows a moving pointer: one frame per new gaze (each a few pixels from
// the last) and no clock while the reads keep coming; once the gaze holds, the clock eases the face
// to it and stops there, and the drop then looks as one whose clock ran all along.
TEST_F(VelmorDropViewTest, AStillDropDrawsEachNewGazeAndEasesOnlyOnceItHolds) {
    VelmorDropView::Spec still{VelmorMood::Liquid};
    still.moving = false;
    auto v = shown(still);
    auto along = shown({VelmorMood::Liquid});  // the clock running, as while the drop moved
    ASSERT_FALSE(v->clock().linked());
    const int before = v->renders();
    const double read = 0.104;  // the pointer monitor's pace
    for (int i = 0; i < 6; ++i) {
        // Around the face's reach, a sixth of the way at a time.
        const VelmorPoint gaze{2 * std::cos(i * M_PI / 3), 1.4 * std::sin(i * M_PI / 3)};
        ticks(*along, read);
        v->setGaze(gaze);
        along->setGaze(gaze);
        EXPECT_FALSE(v->clock().linked()) << i;
        EXPECT_EQ(v->renders(), before + i + 1);
        EXPECT_TRUE(v->easingGaze());
    }
    EXPECT_FALSE(v->model()->base().faceAtRest());  // drawn on its way, not yet there

    clock.advance(VelmorDropView::kGazeHoldSeconds);
    ASSERT_TRUE(v->clock().linked());
    ticks(*v, 1);
    EXPECT_FALSE(v->clock().linked());
    EXPECT_TRUE(v->model()->base().faceAtRest());
    ticks(*along, 3);
    ASSERT_FALSE(along->clock().linked());

    // Left alone, nothing more is drawn.
    const int eased = v->renders();
    clock.advance(5);
    EXPECT_EQ(v->renders(), eased);

    // Drawn by both at the same moments (the body breathes on while the clocks are stopped, so
    // each face has a little way to go): the face at the same place, the pictures alike.
    for (double t = clock.now(), end = t + 0.6; t < end; t += 1.0 / 60) {
        v->render(t);
        along->render(t);
    }
    EXPECT_NEAR(v->lastFrame().fx, along->lastFrame().fx, 0.1);
    EXPECT_NEAR(v->lastFrame().fy, along->lastFrame().fy, 0.1);
    const test::PictureDifference d = test::pictureDifference(along->picture(), v->picture());
    ASSERT_TRUE(d.sized);
    EXPECT_LE(d.worst, 24);
    EXPECT_LE(d.mean, 0.5);

    // A gaze taken away eases back the same way.
    v->setGaze(std::nullopt);
    EXPECT_FALSE(v->clock().linked());
    clock.advance(VelmorDropView::kGazeHoldSeconds);
    EXPECT_TRUE(v->clock().linked());
    ticks(*v, 1);
    EXPECT_FALSE(v->clock().linked());
    EXPECT_TRUE(v->model()->base().faceAtRest());
}

// A new gaze is drawn at once only when it moves the face by a whole pixel of the screen from the
// gaze last drawn: smaller steps draw nothing and only hold the ease back, steps that add up to a
// pixel draw one frame, and once the pointer rests the face comes to the same place as one drawn
// at every step.
TEST_F(VelmorDropViewTest, AGazeThatMovesTheFaceLessThanAPixelDrawsNoFrame) {
    // Gaze units are hundredths of the drop's size, held to the face's reach.
    const struct {
        std::optional<VelmorPoint> from, to;
        double size, ratio, pixels;
    } steps[] = {
        {VelmorPoint{0, 0}, VelmorPoint{1, 0}, 80, 1, 0.8},
        {VelmorPoint{0, 0}, VelmorPoint{1, 0}, 80, 2, 1.6},
        {VelmorPoint{0, 0}, VelmorPoint{0.3, 0.4}, 100, 1, 0.5},
        {std::nullopt, VelmorPoint{0, -1}, 56, 2, 1.12},
        {VelmorPoint{2.2, 1.6}, VelmorPoint{9, 7}, 80, 2, 0},  // beyond the reach: the face stays
        {VelmorPoint{-2.2, 0}, std::nullopt, 100, 1.5, 3.3},
    };
    for (const auto& s : steps)
        EXPECT_NEAR(VelmorDropView::gazeStepPixels(s.from, s.to, s.size, s.ratio), s.pixels, 1e-9)
            << s.size << " at " << s.ratio;

    VelmorDropView::Spec still{VelmorMood::Liquid};
    still.moving = false;
    auto v = shown(still);
    auto every = shown(still);                                             // given each step drawn
    const double pixel = 100 / (v->spec().size * v->devicePixelRatioF());  // one pixel in gaze units
    VelmorPoint gaze{-2, 0.5};
    v->setGaze(gaze);
    every->setGaze(gaze);
    const int drawn = v->renders();
    const auto drawEvery = [&] {
        every->setGaze(gaze);
        every->render(clock.now());
    };
    // Steps of a third of a pixel: the third adds up to a whole one.
    for (int i = 1; i <= 3; ++i) {
        clock.advance(0.1);
        gaze.x += pixel / 3 + 1e-6;
        v->setGaze(gaze);
        drawEvery();
        EXPECT_EQ(v->renders(), drawn + (i == 3 ? 1 : 0)) << i;
        EXPECT_FALSE(v->clock().linked()) << i;
        EXPECT_TRUE(v->easingGaze()) << i;
    }
    // A step of a whole pixel at once is drawn at once.
    clock.advance(0.1);
    gaze.y -= pixel + 1e-6;
    v->setGaze(gaze);
    drawEvery();
    EXPECT_EQ(v->renders(), drawn + 2);
    // And one under a pixel again waits.
    clock.advance(0.1);
    gaze.y += pixel / 2;
    v->setGaze(gaze);
    drawEvery();
    EXPECT_EQ(v->renders(), drawn + 2);

    // At rest both ease to the last gaze, and look the same there.
    clock.advance(VelmorDropView::kGazeHoldSeconds);
    ASSERT_TRUE(v->clock().linked());
    ASSERT_TRUE(every->clock().linked());
    ticks(*v, 1);
    ticks(*every, 1);
    ASSERT_FALSE(v->clock().linked());
    ASSERT_FALSE(every->clock().linked());
    EXPECT_TRUE(v->model()->base().faceAtRest());
    for (double t = clock.now(), end = t + 0.6; t < end; t += 1.0 / 60) {
        v->render(t);
        every->render(t);
    }
    EXPECT_NEAR(v->lastFrame().fx, every->lastFrame().fx, 0.1);
    EXPECT_NEAR(v->lastFrame().fy, every->lastFrame().fy, 0.1);
    const test::PictureDifference d = test::pictureDifference(every->picture(), v->picture());
    ASSERT_TRUE(d.sized);
    EXPECT_LE(d.worst, 24);
    EXPECT_LE(d.mean, 0.5);
}

// The pointer moving on without a new gaze holds the face's easing back until it rests, and stops
// an ease under way; with no easing waiting (a drop that moves, or one already eased), it changes
// nothing.
TEST_F(VelmorDropViewTest, APointerStillMovingHoldsTheEaseBackUntilItRests) {
    VelmorDropView::Spec still{VelmorMood::Liquid};
    still.moving = false;
    auto v = shown(still);
    v->setGaze(VelmorPoint{2, -1});
    const int drawn = v->renders();
    for (int i = 0; i < 8; ++i) {
        clock.advance(0.1);
        v->gazeMoving();
        EXPECT_FALSE(v->clock().linked()) << i;
    }
    EXPECT_EQ(v->renders(), drawn);
    clock.advance(VelmorDropView::kGazeHoldSeconds);
    ASSERT_TRUE(v->clock().linked());
    // Moving again a few frames into the ease: the face waits where it is for the next rest.
    ticks(*v, 0.1);
    v->gazeMoving();
    EXPECT_FALSE(v->clock().linked());
    const int paused = v->renders();
    EXPECT_FALSE(v->model()->base().faceAtRest());
    clock.advance(0.1);
    v->gazeMoving();
    EXPECT_FALSE(v->clock().linked());
    EXPECT_EQ(v->renders(), paused);
    clock.advance(VelmorDropView::kGazeHoldSeconds);
    ASSERT_TRUE(v->clock().linked());
    ticks(*v, 1);
    ASSERT_FALSE(v->clock().linked());
    EXPECT_TRUE(v->model()->base().faceAtRest());

    const int eased = v->renders();
    v->gazeMoving();
    clock.advance(1);
    EXPECT_FALSE(v->clock().linked());
    EXPECT_EQ(v->renders(), eased);

    auto moving = shown({VelmorMood::Liquid});
    ticks(*moving, 3);
    ASSERT_FALSE(moving->clock().linked());
    moving->gazeMoving();
    clock.advance(1);
    EXPECT_FALSE(moving->clock().linked());
}

TEST_F(VelmorDropViewTest, ThinkingAndFormsNeverSettle) {
    auto thinking = shown({VelmorMood::Thinking});
    ticks(*thinking, 10);
    EXPECT_TRUE(thinking->clock().linked());
    auto alert = shown({VelmorMood::Liquid, VelmorForm::Alert});
    ticks(*alert, 10);
    EXPECT_TRUE(alert->clock().linked());
    alert->setForm(VelmorForm::Rest);
    ticks(*alert, 3);
    EXPECT_FALSE(alert->clock().linked());
}

TEST_F(VelmorDropViewTest, HoppingMoodsFreezeOnTheFloor) {
    for (VelmorMood mood : {VelmorMood::Done, VelmorMood::Urgent}) {
        auto v = shown({mood});
        ticks(*v, 30);
        ASSERT_FALSE(v->clock().linked()) << rawValue(mood);
        EXPECT_LT(std::abs(v->lastFrame().B[Ch::hop]), 0.05) << rawValue(mood);
    }
}

// A change of mood costs the frames of its motion and no more. Falling asleep and waking, whose
// springs are the slowest, drew about 600 and 360 frames at 60 fps (to the springs' last
// ten-thousandth); now each stops within twice an ordinary change's settle, at the pose the mood
// rests in.
TEST_F(VelmorDropViewTest, EveryChangeOfMoodDrawsABoundedNumberOfFrames) {
    const auto framesOf = [this](VelmorMood from, VelmorMood to) {
        const std::string name = std::string(rawValue(from)) + " to " + std::string(rawValue(to));
        auto v = shown({from});
        ticks(*v, 30);
        EXPECT_FALSE(v->clock().linked()) << name;
        const int before = v->renders();
        v->setMood(to);
        ticks(*v, 60);
        EXPECT_FALSE(v->clock().linked()) << name;
        const int frames = v->renders() - before;
        // Frozen at the mood's own resting pose: no spring is left part-way.
        EXPECT_TRUE(v->model()->base().springsAtRest()) << name << " after " << frames << " frames";
        return frames;
    };
    int ordinary = 0;
    for (auto [from, to] : {std::pair{VelmorMood::Urgent, VelmorMood::Liquid},
                            {VelmorMood::Liquid, VelmorMood::Done},
                            {VelmorMood::Done, VelmorMood::Liquid}}) {
        ordinary = std::max(ordinary, framesOf(from, to));
    }
    EXPECT_GT(ordinary, static_cast<int>(VelmorDropView::kSettleSeconds * 60) - 2);
    const int bound = static_cast<int>(2 * VelmorDropView::kSettleSeconds * 60);
    EXPECT_LE(ordinary, bound);
    EXPECT_LE(framesOf(VelmorMood::Liquid, VelmorMood::Sleep), bound) << "falling asleep";
    EXPECT_LE(framesOf(VelmorMood::Sleep, VelmorMood::Liquid), bound) << "waking";
}

TEST_F(VelmorDropViewTest, NoClockWhileStillHiddenOrReduced) {
    auto still = shown({VelmorMood::Thinking, VelmorForm::Rest, 80, VelmorTheme::Dark, 30, false});
    EXPECT_FALSE(still->clock().linked());
    EXPECT_EQ(still->renders(), 1);  // drawn once
    still->setMood(VelmorMood::Done);
    EXPECT_EQ(still->renders(), 2);

    auto v = shown({VelmorMood::Thinking});
    v->hide();
    EXPECT_FALSE(v->clock().linked());
    v->show();
    EXPECT_TRUE(v->clock().linked());
    IslandViewActive::set(v.get(), false);
    EXPECT_FALSE(v->clock().linked());
    IslandViewActive::set(v.get(), true);
    EXPECT_TRUE(v->clock().linked());
    v->setPageSeen(false);
    EXPECT_FALSE(v->clock().linked());
    v->setPageSeen(true);

    reduce = true;
    environment.announce();
    EXPECT_FALSE(v->clock().linked());
    EXPECT_TRUE(v->model()->base().reduceMotion);
}

TEST_F(VelmorDropViewTest, FrameRateIsCappedByTheScreen) {
    auto v = shown({VelmorMood::Thinking});
    const double screen = v->clock().screenRate();
    ASSERT_GT(screen, 0);
    v->setFps(30);
    EXPECT_EQ(v->clock().rate(), 30);
    v->setFps(240);
    EXPECT_EQ(v->clock().rate(), 240);
    EXPECT_TRUE(v->clock().linked());
    // The timer runs at the smaller of the two.
    EXPECT_EQ(v->clock().intervalMs(), std::lround(1000.0 / std::min(240.0, screen)));
    v->setFps(30);
    EXPECT_EQ(v->clock().intervalMs(), std::lround(1000.0 / std::min(30.0, screen)));
}

TEST_F(VelmorDropViewTest, LabelNamesTheFormElseTheMood) {
    EXPECT_EQ(VelmorDropView::accessibleLabel(VelmorMood::Sleep, VelmorForm::Hourglass),
              "Velmor, A meeting soon");
    EXPECT_EQ(VelmorDropView::accessibleLabel(VelmorMood::Urgent, VelmorForm::Rest), "Velmor, Needs action");
    auto v = shown({VelmorMood::Done});
    EXPECT_EQ(v->accessibleName(), "Velmor, Done");
    v->setMood(VelmorMood::Liquid);
    EXPECT_EQ(v->accessibleName(), "Velmor, Liquid");
}

TEST_F(VelmorDropViewTest, PictureFollowsSizeAndKeepsTheLastOneForNoSide) {
    auto v = shown({VelmorMood::Liquid, VelmorForm::Rest, 80, VelmorTheme::Dark, 30});
    const double dpr = v->devicePixelRatioF();
    EXPECT_EQ(v->picture().width(), static_cast<int>(std::ceil(128 * dpr)));
    const QImage before = v->picture();
    v->setSize(0);
    EXPECT_EQ(v->picture(), before);
}

// Hardened, a pixel at least half drawn becomes fully drawn in its own colour and every other one
// clear, wherever it falls in a row: among clear and whole pixels, at either end, alone.
TEST(VelmorDropViewHarden, HalfDrawnPixelsBecomeWholeAndTheRestClear) {
    struct Case {
        QRgb in, out;
    };
    const Case cases[] = {
        {0x00000000, 0x00000000}, {0x01010101, 0x00000000}, {0x7f7f4020, 0x00000000},
        {0x80806040, 0xffffbf80}, {0xc8641e00, 0xff802600}, {0xfefe0080, 0xffff0081},
        {0xff123456, 0xff123456}, {0xffffffff, 0xffffffff},
    };
    // Each case at every place of rows of several widths, the rest of the row clear or whole.
    for (const int width : {1, 7, 37}) {
        for (const QRgb fill : {QRgb(0), QRgb(0xff203040)}) {
            for (const Case& c : cases) {
                for (int at = 0; at < width; ++at) {
                    QImage img(width, 2, QImage::Format_ARGB32_Premultiplied);
                    img.fill(fill);
                    reinterpret_cast<QRgb*>(img.scanLine(1))[at] = c.in;
                    VelmorDropView::harden(img);
                    for (int x = 0; x < width; ++x) {
                        ASSERT_EQ(reinterpret_cast<const QRgb*>(img.constScanLine(0))[x], fill);
                        ASSERT_EQ(reinterpret_cast<const QRgb*>(img.constScanLine(1))[x],
                                  x == at ? c.out : fill)
                            << std::hex << c.in << " at " << std::dec << at << " of " << width;
                    }
                }
            }
        }
    }
}

TEST_F(VelmorDropViewTest, ManyViewsLeaveNothingBehind) {
    const int before = QApplication::allWidgets().size();
    {
        QWidget parent;
        parent.resize(200, 200);
        parent.show();
        for (int i = 0; i < 1000; ++i) {
            auto* v = new VelmorDropView(
                {.mood = VelmorMood::Thinking, .size = 36, .environment = &environment}, &parent);
            v->show();
            if (i % 2) delete v;
        }
    }
    EXPECT_EQ(QApplication::allWidgets().size(), before);
    QApplication::processEvents();
}

}  // namespace
}  // namespace velmor
