/*
 * Checks the timing curves of the island's outline and the animator that plays them. Curves are
 * sampled as pure functions of elapsed time, while the animator is given the current time with
 * each call, so the tests need no clock or waiting.
 */
#include <gtest/gtest.h>

#include "Velmor/island/IslandMotion.h"

namespace velmor {
namespace {

TEST(IslandMotion, CurvesStartAtZeroAndSettleAtOne) {
    for (auto motion : {IslandOutlineMotion::Open, IslandOutlineMotion::Close, IslandOutlineMotion::Resize}) {
        for (bool reduce : {false, true}) {
            const auto curve = IslandMotion::curveFor(motion, reduce);
            EXPECT_NEAR(IslandMotion::progress(curve, 0.0001), 0, 0.05);
            EXPECT_NEAR(IslandMotion::progress(curve, curve.duration), 1, 1e-9);
        }
    }
    EXPECT_DOUBLE_EQ(IslandMotion::curveFor(IslandOutlineMotion::Close, false).duration, 0.34);
    EXPECT_DOUBLE_EQ(IslandMotion::curveFor(IslandOutlineMotion::Close, true).duration, 0.18);
    EXPECT_DOUBLE_EQ(IslandMotion::curveFor(IslandOutlineMotion::Open, true).duration, 0.2);
    // The spring with damping fraction 0.72 overshoots a little, then settles.
    const auto spring = IslandMotion::curveFor(IslandOutlineMotion::Open, false);
    // Samples every 5 ms to find the highest point, which must pass the target by less than a
    // tenth.
    double peak = 0;
    for (double t = 0; t < spring.duration; t += 0.005) {
        peak = std::max(peak, IslandMotion::progress(spring, t));
    }
    EXPECT_GT(peak, 1.0);
    EXPECT_LT(peak, 1.1);
}

TEST(IslandOutlineAnimator, InterruptedMotionContinuesFromWhatIsVisible) {
    IslandOutlineAnimator a;
    // With no motion the size applies at once, which gives the next call a known starting outline.
    a.set({80, 24, 14}, IslandOutlineMotion::None, false, 0);
    EXPECT_FALSE(a.running(0));
    a.set({640, 200, 22}, IslandOutlineMotion::Open, false, 1.0);
    EXPECT_TRUE(a.running(1.1));
    const auto half = a.visible(1.1);
    EXPECT_GT(half.width, 80);
    EXPECT_LT(half.width, 640);
    // The new target arrives mid-flight, at the same instant the width was read, so any jump would
    // show as a difference.
    a.set({880, 620, 22}, IslandOutlineMotion::Resize, false, 1.1);
    EXPECT_NEAR(a.visible(1.1).width, half.width, 1e-9);
    EXPECT_EQ(a.visible(5).width, 880);
    // Asking for the size already shown adds no motion.
    a.set({880, 620, 22}, IslandOutlineMotion::Open, false, 6);
    EXPECT_FALSE(a.running(6));
}

}  // namespace
}  // namespace velmor
