// The mood poses at the moments the character's rhythm turns on.
#include <gtest/gtest.h>

#include "Velmor/character/VelmorPoses.h"

namespace velmor {
namespace {

// Applies one mood to a fresh pose at chosen times and checks the values that its channels must
// hit there. Each call starts from a default pose, so nothing carries over from one sample to the
// next. The two times are separate inputs: Done and Thinking are sampled along s, Urgent and Sleep
// along t.
VelmorPose posed(VelmorMood mood, double t, double s) {
    VelmorPose p;
    VelmorPoses::apply(mood, p, t, s);
    return p;
}

TEST(VelmorPosesTest, DoneHopsEveryTwoSeconds) {
    const VelmorPose stand = posed(VelmorMood::Done, 0, 0);
    EXPECT_EQ(stand[Ch::sy], 1);  // no squat at the start
    EXPECT_EQ(stand[Ch::hop], 0);
    // The cycle lasts 2 s: at 0.56 s the hop is 16 with sy back at 1, and at 0.86 s the landing
    // squashes sy to 0.74.
    const VelmorPose top = posed(VelmorMood::Done, 0, 0.56);
    EXPECT_NEAR(top[Ch::hop], 16, 1e-9);
    EXPECT_NEAR(top[Ch::sy], 1, 1e-9);
    const VelmorPose land = posed(VelmorMood::Done, 0, 0.86);
    EXPECT_NEAR(land[Ch::sy], 1 - 0.26, 1e-9);
    EXPECT_NEAR(land[Ch::wob], 1.7, 1e-9);
    EXPECT_NEAR(land[Ch::glow], 0.85, 1e-9);
    EXPECT_EQ(land.eyes, VelmorEyes::Happy);
    EXPECT_EQ(land.mouth, VelmorMouth::Big);
    EXPECT_EQ(land.tint, "#4fd18b");
    // The next cycle repeats.
    EXPECT_NEAR(posed(VelmorMood::Done, 0, 2.56)[Ch::hop], 16, 1e-9);
}

TEST(VelmorPosesTest, UrgentStandsBetweenItsTwoHops) {
    // Here p is a fraction of a 2.4 s cycle, so the hops are sampled at 0.336 s and 0.744 s.
    // Between them, from 0.504 s to 0.564 s, hop must be exactly 0, not merely small.
    for (double p : {0.21, 0.22, 0.235}) EXPECT_EQ(posed(VelmorMood::Urgent, p * 2.4, 0)[Ch::hop], 0) << p;
    EXPECT_NEAR(posed(VelmorMood::Urgent, 0.14 * 2.4, 0)[Ch::hop], 7, 1e-9);
    EXPECT_NEAR(posed(VelmorMood::Urgent, 0.31 * 2.4, 0)[Ch::hop], 7, 1e-9);
    EXPECT_EQ(posed(VelmorMood::Urgent, 1.5, 0).tint, "#f5b83d");
    EXPECT_EQ(posed(VelmorMood::Urgent, 1.5, 0)[Ch::eyeR], 4.4);
}

TEST(VelmorPosesTest, ThinkingBurstsAtItsPeak) {
    const VelmorPose p = posed(VelmorMood::Thinking, 0, 3.69);
    EXPECT_NEAR(p[Ch::tip], 14, 1e-9);
    EXPECT_NEAR(p[Ch::lookY], -1.8, 1e-9);
    EXPECT_NEAR(p[Ch::glanceK], 0, 1e-9);
    EXPECT_EQ(p.mouth, VelmorMouth::Purse);
}

TEST(VelmorPosesTest, SleepDroopsAndLooksDown) {
    const VelmorPose p = posed(VelmorMood::Sleep, 10, 0);
    EXPECT_EQ(p.eyes, VelmorEyes::Closed);
    EXPECT_EQ(p.mouth, VelmorMouth::Tiny);
    EXPECT_EQ(p[Ch::tipA], 0.08);
    EXPECT_EQ(p[Ch::lookY], 0.7);
    EXPECT_EQ(p.blink, 1);
}

TEST(VelmorPosesTest, PosesLeaveSpareChannelsAndPaletteAlone) {
    for (VelmorMood m : kAllMoods) {
        for (double t : {0.0, 0.7, 3.3}) {
            const VelmorPose p = posed(m, t, t);
            // These channels are read by number and must stay exactly 0 in every mood at the
            // sampled times.
            for (int i : {24, 25, 26, 31, 32, 33, 34, 36, 37}) EXPECT_EQ(p[i], 0) << rawValue(m) << " " << i;
            EXPECT_EQ(p.col[0], "#34416c");
            EXPECT_EQ(p[Ch::dx], 0);
            EXPECT_EQ(p[Ch::faceA], 1);
        }
    }
}

TEST(VelmorPosesTest, BlinkPulseClosesToTenPercent) {
    EXPECT_DOUBLE_EQ(VelmorPoses::blinkPulse(0, 5), 1);
    EXPECT_NEAR(VelmorPoses::blinkPulse(0.09, 5), 0.1, 1e-12);
    // -4.91 is 0.09 one period of 5 earlier, so negative times have to wrap to the same closed
    // point.
    EXPECT_NEAR(VelmorPoses::blinkPulse(-4.91, 5), 0.1, 1e-9);
    EXPECT_EQ(VelmorPoses::blinkPulse(0.2, 5), 1);
}

}  // namespace
}  // namespace velmor
