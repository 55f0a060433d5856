// The liquid-drop simulation: springs across mood changes, the transition blink, reduced motion,
// gaze, dots, effects and particles, and bad time stamps.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>

#include "Velmor/character/VelmorCharacter.h"

namespace velmor {
namespace {

constexpr double kVelmorCharacterStep = 1.0 / 60;

// Characters built with the same arguments behave alike, so tests can compare two of them value by
// value and let a single setting differ.
VelmorCharacter seeded(VelmorMood mood, double size = 80, std::uint32_t seed = 0) {
    return VelmorCharacter(mood, size, VelmorTheme::Dark, VelmorRandom{seed, false});
}

// Runs frames at 60 fps from `from` up to `to`; returns the last frame and leaves `t` at its time.
VelmorFrame run(VelmorCharacter& c, double& t, double to) {
    // Drawing `t` again is harmless after an earlier run, since a repeated time stamp advances
    // nothing. This lets a test call run several times in a row, with enter between the calls.
    VelmorFrame f = c.frame(t);
    // The tolerance absorbs the rounding that piles up from adding 1/60, so a `to` that is a whole
    // number of steps, such as 0.85 (51 steps), still gets its last frame. For other values `t`
    // stops less than one step short.
    while (t + kVelmorCharacterStep <= to + 1e-9) {
        t += kVelmorCharacterStep;
        c.frame(t, f);
    }
    return f;
}

TEST(VelmorCharacterTest, FirstFrameShowsThePoseWithTheFaceOnItsTarget) {
    VelmorCharacter c = seeded(VelmorMood::Liquid);
    const VelmorFrame f = c.frame(100);
    EXPECT_EQ(f.points.size(), 56u);
    EXPECT_TRUE(c.springsAtRest());
    // On the first frame the face has no lag behind its target: it is already at the face point
    // plus the pose's look offset.
    EXPECT_NEAR(f.fx, f.fp.x + f.B[Ch::lookX], 1e-9);
    EXPECT_NEAR(f.fy, f.fp.y + f.B[Ch::lookY], 1e-9);
    EXPECT_EQ(f.dots.size(), 3u);
    for (const auto& d : f.dots) EXPECT_EQ(d.vx, 0);
    // The top point of the outline is the tip, straight above the centre.
    EXPECT_LT(f.points[0].y, f.box.y0 + 1e-9);
    EXPECT_NEAR(f.bc.x, 50, 1e-9);
}

TEST(VelmorCharacterTest, RepeatedTimeStampChangesNothing) {
    VelmorCharacter c = seeded(VelmorMood::Liquid);
    double t = 10;
    run(c, t, 12);
    c.enter(VelmorMood::Done);
    // The mood is one second old here and done lands at about 0.86 s, so the landing's ripple is
    // still running.
    VelmorFrame a = run(c, t, 13);  // mid-transition, mid-hop, with impulses alive
    ASSERT_FALSE(c.impulses().empty());
    const auto off = c.springOffsets();
    const auto offV = c.springVelocities();
    const auto imp = c.impulses();
    const double S = c.timeInMood();
    const VelmorFrame b = c.frame(t);
    EXPECT_EQ(c.springOffsets(), off);
    EXPECT_EQ(c.springVelocities(), offV);
    ASSERT_EQ(c.impulses().size(), imp.size());
    for (std::size_t i = 0; i < imp.size(); ++i) EXPECT_EQ(c.impulses()[i].age, imp[i].age);
    EXPECT_EQ(c.timeInMood(), S);
    // With no time passed the channel velocities must read zero, not keep the values of the frame
    // before.
    for (double v : c.channelVelocities()) EXPECT_EQ(v, 0);
    EXPECT_EQ(b.fx, a.fx);
    EXPECT_EQ(b.fy, a.fy);
}

TEST(VelmorCharacterTest, EnteringTheCurrentMoodChangesNothing) {
    VelmorCharacter a = seeded(VelmorMood::Liquid);
    VelmorCharacter b = seeded(VelmorMood::Liquid);
    double ta = 5, tb = 5;
    run(a, ta, 6);
    run(b, tb, 6);
    // Entering the mood already shown must neither restart the time in mood nor start a blink, so
    // b stays equal to a, which never got the call.
    b.enter(VelmorMood::Liquid);
    const VelmorFrame fa = run(a, ta, 7);
    const VelmorFrame fb = run(b, tb, 7);
    EXPECT_EQ(a.timeInMood(), b.timeInMood());
    EXPECT_EQ(fa.points, fb.points);
    EXPECT_EQ(fa.bl, fb.bl);
}

TEST(VelmorCharacterTest, MoodChangeStartsFromWhatWasShown) {
    VelmorCharacter c = seeded(VelmorMood::Liquid);
    double t = 20;
    const VelmorFrame last = run(c, t, 21);
    c.enter(VelmorMood::Thinking);
    t += kVelmorCharacterStep;
    const VelmorFrame first = c.frame(t);
    // Thinking's pose has tintK 0.8 and glow about 0.3; the springs start from liquid's zeros.
    for (int ch : {Ch::tintK, Ch::glow, Ch::glowY, Ch::wob, Ch::orbit}) {
        // The springs take up the difference between the shown values and the new pose, so one
        // step after the change the sum has hardly moved. Without them tintK would jump from 0 to
        // 0.8.
        EXPECT_NEAR(first.B[ch], last.B[ch], 0.02) << ch;
    }
    EXPECT_FALSE(c.springsAtRest());
    // A second later the thinking pose has nearly taken over.
    const VelmorFrame later = run(c, t, 22.5);
    EXPECT_GT(later.B[Ch::tintK], 0.7);
    EXPECT_TRUE(later.tinted);
    EXPECT_EQ(later.mouth, VelmorMouth::Purse);
}

TEST(VelmorCharacterTest, TransitionBlinkSwitchesFaceWhileEyesAreShut) {
    // The blink lasts 0.26 s and is fully shut at 0.13 s. The cases at 0.12 and 0.14 sit on either
    // side of that point, so the old face must still show in one and the new face in the other.
    struct Case {
        double S;
        VelmorEyes eyes;
        VelmorMouth mouth;
    } cases[] = {
        {0.05, VelmorEyes::Happy, VelmorMouth::Big},
        {0.12, VelmorEyes::Happy, VelmorMouth::Big},
        {0.14, VelmorEyes::Open, VelmorMouth::Smile},
        {0.3, VelmorEyes::Open, VelmorMouth::Smile},
    };
    for (const Case& k : cases) {
        VelmorCharacter c = seeded(VelmorMood::Done);
        double t = 1;
        run(c, t, 2);
        c.enter(VelmorMood::Liquid);  // "done>*" blinks
        // One frame counts for at most 0.05 s of mood time, so a single jump to 0.3 s would not
        // get there. Steps of 0.04 stay under that cap.
        VelmorFrame f = c.frame(t + 0.04);
        for (double s = 0.04; s < k.S - 1e-9;) {
            // The last step is shortened to land exactly on k.S: for 0.05 the steps are 0.04 and
            // then 0.01.
            s = std::min(s + 0.04, k.S);
            c.frame(t + s, f);
        }
        EXPECT_NEAR(c.timeInMood(), k.S, 1e-9);
        EXPECT_EQ(f.eyes, k.eyes) << k.S;
        EXPECT_EQ(f.mouth, k.mouth) << k.S;
        if (k.S < 0.26) {
            // The lid may open no wider than |cos(pi S / 0.26)|, with 0.08 as the floor of that
            // bound. At 0.12 s it is about 0.12, at 0.05 s about 0.82.
            EXPECT_LE(f.bl, std::max(std::abs(std::cos(std::numbers::pi * k.S / 0.26)), 0.08) + 1e-9);
        }
    }
}

TEST(VelmorCharacterTest, FallingAsleepClosesOpenEyesSlowly) {
    VelmorCharacter c = seeded(VelmorMood::Liquid);
    double t = 3;
    run(c, t, 4);
    c.enter(VelmorMood::Sleep);
    // At 0.35 s an ordinary transition blink would be over and the face switched. Falling asleep
    // keeps the open eyes and the smile for longer.
    const VelmorFrame early = run(c, t, 4.35);
    EXPECT_EQ(early.eyes, VelmorEyes::Open);
    EXPECT_EQ(early.mouth, VelmorMouth::Smile);
    const VelmorFrame late = run(c, t, 5.3);
    EXPECT_EQ(late.eyes, VelmorEyes::Open);
    EXPECT_LT(late.bl, early.bl);
    // The eyes stay Open while the lids sink, and change to Closed somewhere between 1.3 and 1.5 s
    // after the mood change.
    EXPECT_EQ(run(c, t, 5.5).eyes, VelmorEyes::Closed);
}

TEST(VelmorCharacterTest, ReducedMotionFreezesPoseAndRunsNoEffects) {
    VelmorCharacter c = seeded(VelmorMood::Thinking);
    double t = 0;
    run(c, t, 5);  // bubbles and a burst
    // Switched on while particles and impulses may be alive, so the checks below cover clearing
    // what exists as well as starting nothing new.
    c.reduceMotion = true;
    VelmorFrame f = run(c, t, 6);
    EXPECT_TRUE(c.particleList().empty());
    EXPECT_TRUE(c.impulses().empty());
    EXPECT_TRUE(f.particles.empty());
    for (const auto& d : f.dots) {
        EXPECT_EQ(d.vx, 0);
        EXPECT_EQ(d.vy, 0);
    }
    EXPECT_NEAR(f.fx, f.fp.x + f.B[Ch::lookX], 1e-9);
    // The pose no longer moves with the clock once the springs settle.
    run(c, t, 20);
    const VelmorFrame a = c.frame(t + kVelmorCharacterStep);
    const VelmorFrame b = c.frame(t + 2 * kVelmorCharacterStep);
    EXPECT_EQ(a.points, b.points);

    // A change fades palette and tint over 1.2 s while the face switches at once.
    c.enter(VelmorMood::Done);
    // The two frames above were drawn at one and two steps past `t` without moving it. Three steps
    // put the next frame one step after the latest, so the clock never runs backwards.
    t += 3 * kVelmorCharacterStep;
    f = c.frame(t);
    EXPECT_EQ(f.eyes, VelmorEyes::Happy);
    EXPECT_EQ(f.mouth, VelmorMouth::Big);
    EXPECT_NE(f.tint, "#4fd18b");
    // 1.25 s is just past the 1.2 s fade, so the tint must have reached its end colour exactly.
    f = run(c, t, t + 1.25);
    EXPECT_EQ(f.tint, "#4fd18b");
}

TEST(VelmorCharacterTest, GazeMovesTheFaceTargetWithinItsBox) {
    struct Case {
        VelmorPoint gaze;
        VelmorPoint want;
    } cases[] = {
        {{10, -10}, {2.2, -1.6}},
        {{-1, 0.5}, {-1, 0.5}},
        {{std::numeric_limits<double>::quiet_NaN(), 1}, {0, 0}},
    };
    // The two characters differ in gaze alone, so the difference between their faces is the gaze
    // after limiting: at most 2.2 sideways and 1.6 up or down. A NaN in one coordinate discards
    // the whole gaze, including the valid 1 in the other.
    for (const Case& k : cases) {
        VelmorCharacter plain = seeded(VelmorMood::Liquid);
        VelmorCharacter looking = seeded(VelmorMood::Liquid);
        plain.reduceMotion = looking.reduceMotion = true;
        looking.gaze = k.gaze;
        const VelmorFrame a = plain.frame(1);
        const VelmorFrame b = looking.frame(1);
        EXPECT_NEAR(b.fx - a.fx, k.want.x, 1e-9);
        EXPECT_NEAR(b.fy - a.fy, k.want.y, 1e-9);
    }
}

TEST(VelmorCharacterTest, DotsLeaveWithTheOrbitAndComeBackStill) {
    VelmorCharacter c = seeded(VelmorMood::Liquid);
    double t = 0;
    VelmorFrame f = run(c, t, 1);
    EXPECT_EQ(f.dots.size(), 3u);
    EXPECT_GT(std::abs(f.dots[0].vx) + std::abs(f.dots[0].vy), 0);
    c.enter(VelmorMood::Urgent);
    f = run(c, t, 5);
    EXPECT_TRUE(f.dots.empty());
    c.enter(VelmorMood::Liquid);
    // A single step after the return: dots that come back must start with zero velocity, not with
    // a leap from wherever they were last seen.
    t += kVelmorCharacterStep;
    f = c.frame(t);
    for (const auto& d : f.dots) {
        EXPECT_EQ(d.vx, 0);
        EXPECT_EQ(d.vy, 0);
    }
}

TEST(VelmorCharacterTest, DoneLandsEveryTwoSecondsWithTwoDropletsAndARipple) {
    VelmorCharacter c = seeded(VelmorMood::Liquid);
    c.enter(VelmorMood::Done);
    double t = 0;
    run(c, t, 0.85);
    EXPECT_TRUE(c.particleList().empty());
    // The landing falls at about 0.86 s. The frame at 51/60 = 0.85 is before it and the one at
    // 52/60 = 0.867 is after it, so exactly one step crosses it.
    run(c, t, 0.87);
    ASSERT_EQ(c.particleList().size(), 2u);
    const VelmorParticle& left = c.particleList()[0];
    const VelmorParticle& right = c.particleList()[1];
    EXPECT_EQ(left.k, VelmorParticle::Kind::Drop);
    EXPECT_LT(left.vx, 0);
    EXPECT_GT(right.vx, 0);
    // Negative is upward, since y grows downward.
    EXPECT_LT(left.vy, 0);
    ASSERT_FALSE(c.impulses().empty());
    EXPECT_DOUBLE_EQ(c.impulses().back().amp, 1.8);
    // Angle pi/2 is the bottom of the body, where it meets the floor.
    EXPECT_DOUBLE_EQ(c.impulses().back().a, std::numbers::pi / 2);
    // The droplets fall back and flatten into back-layer splats the size of their droplet.
    const double r0 = left.r;
    VelmorFrame f = run(c, t, 1.6);
    bool splat = false;
    for (const VelmorParticle& p : c.particleList()) {
        if (p.k == VelmorParticle::Kind::Splat) {
            splat = true;
            EXPECT_EQ(p.L, VelmorParticle::Layer::Back);
            EXPECT_EQ(p.y, 88);
            // r0 came from the left droplet, so only a splat on the left half is compared with it.
            if (p.x < 50) {
                EXPECT_EQ(p.w0, r0);
            }
        }
    }
    // Keeps the loop above from passing without having met a splat.
    EXPECT_TRUE(splat);
    EXPECT_EQ(f.particles.size(), c.particleList().size());
    run(c, t, 2.85);
    const std::size_t before = c.particleList().size();
    run(c, t, 2.87);
    // The second landing comes 2 s after the first, between the frames at 2.85 and 2.867. The
    // exact count also needs no older particle to expire in that step.
    EXPECT_EQ(c.particleList().size(), before + 2);
}

TEST(VelmorCharacterTest, LiquidRipplesFromTheTopOnAFixedSequence) {
    VelmorCharacter a = seeded(VelmorMood::Liquid, 80, 1);
    VelmorCharacter b = seeded(VelmorMood::Liquid, 80, 99);
    double ta = 0, tb = 50;
    run(a, ta, 1.94);
    EXPECT_TRUE(a.impulses().empty());
    run(a, ta, 1.97);
    run(b, tb, 51.97);
    ASSERT_EQ(a.impulses().size(), 1u);
    ASSERT_EQ(b.impulses().size(), 1u);
    // Seeds 1 and 99 and clocks starting at 0 and 50 give the same angle, so the ripple follows
    // the time in mood and neither the seed nor the absolute clock.
    EXPECT_EQ(a.impulses()[0].a, b.impulses()[0].a);
    EXPECT_LE(std::abs(a.impulses()[0].a + std::numbers::pi / 2), 1.5);
    // An impulse lives 1.6 s.
    run(a, ta, 3.6);
    EXPECT_TRUE(a.impulses().empty());
}

TEST(VelmorCharacterTest, SleepLettersStartSmallAfterTheirDelay) {
    VelmorCharacter c = seeded(VelmorMood::Liquid);
    c.enter(VelmorMood::Sleep);
    double t = 0;
    run(c, t, 3.35);
    EXPECT_TRUE(c.particleList().empty());
    run(c, t, 3.4);
    ASSERT_EQ(c.particleList().size(), 1u);
    EXPECT_EQ(c.particleList()[0].k, VelmorParticle::Kind::Z);
    EXPECT_EQ(c.particleList()[0].r, 2.5);
    // The first letter is still alive when the second appears, so the list holds both, oldest
    // first, and the later one starts larger.
    run(c, t, 6.2);
    ASSERT_EQ(c.particleList().size(), 2u);
    EXPECT_EQ(c.particleList()[1].r, 3.4);
}

TEST(VelmorCharacterTest, SmallCharacterDrawsLargerParticles) {
    VelmorCharacter big = seeded(VelmorMood::Sleep, 80);
    VelmorCharacter small = seeded(VelmorMood::Sleep, 36);
    double tb = 0, ts = 0;
    const VelmorFrame fb = run(big, tb, 3.5);
    const VelmorFrame fs = run(small, ts, 3.5);
    ASSERT_EQ(fb.particles.size(), 1u);
    ASSERT_EQ(fs.particles.size(), 1u);
    // Mood, seed and clock are the same for both, so the letter's larger radius and its wider
    // distance from the body centre come from the size alone.
    EXPECT_GT(fs.particles[0].r, 3 * fb.particles[0].r);
    EXPECT_GT(fs.particles[0].x - fs.bc.x, fb.particles[0].x - fb.bc.x);
}

TEST(VelmorCharacterTest, BadTimeStampsGiveFiniteFrames) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    VelmorCharacter c = seeded(VelmorMood::Thinking);
    // The list mixes a repeat, steps backwards, a gap of almost 600 s, NaN and both infinities. In
    // a double 1e300 + 1 equals 1e300, so adding 1 there changes nothing. One character takes them
    // all in turn, so a bad stamp must not spoil the frames after it.
    const double stamps[] = {5, 5, 4, nan, 4.1, 600, 600.01, inf, 1e300, -inf, 1e300 + 1, 3, 3.02};
    for (double t : stamps) {
        const double S = c.timeInMood();
        const VelmorFrame f = c.frame(t);
        // However large the gap, one frame adds at most 0.05 s to the time in mood; the small
        // margin is for rounding.
        EXPECT_LE(c.timeInMood() - S, 0.05 + 1e-12) << t;
        for (const VelmorPoint& p : f.points) ASSERT_TRUE(std::isfinite(p.x) && std::isfinite(p.y)) << t;
        for (double v : f.B.c) ASSERT_TRUE(std::isfinite(v)) << t;
        ASSERT_TRUE(std::isfinite(f.fx) && std::isfinite(f.fy)) << t;
    }
}

TEST(VelmorCharacterTest, HoppingMoodsRestOnlyBetweenHops) {
    VelmorCharacter c = seeded(VelmorMood::Liquid);
    c.enter(VelmorMood::Done);
    double t = 0;
    // Landings come at 0.86 s and every 2 s after, so 8.56 is 0.3 s before the one at 8.86.
    // Settled springs are not enough for rest while the body is in the air.
    run(c, t, 8.56);  // the top of a hop, springs long settled
    EXPECT_FALSE(c.resting());
    // 0.84 s after the landing at 8.86 and well before the one at 10.86, so this falls in the
    // pause between hops.
    run(c, t, 9.7);  // the landing has died down
    EXPECT_TRUE(c.resting());
}

}  // namespace
}  // namespace velmor
