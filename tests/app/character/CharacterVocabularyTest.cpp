// The character's shared helpers: the seeded random source, the keyframe reader, the breathing
// curve, colour parsing and mixing, and the recipe lookup.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "Velmor/character/AV.h"
#include "Velmor/character/VelmorMood.h"
#include "Velmor/character/VelmorRandom.h"
#include "Velmor/character/VelmorRecipe.h"

namespace velmor {
namespace {

TEST(VelmorRandomTest, SeededSequenceIsMulberry32) {
    // Reference values computed apart from this code for state 0 stepped by 0x6D2B79F5.
    VelmorRandom r{0, false};
    EXPECT_DOUBLE_EQ(r.next(), 0.26642920868471265);
    EXPECT_DOUBLE_EQ(r.next(), 0.0003297457005828619);
    EXPECT_DOUBLE_EQ(r.next(), 0.2232720274478197);
    // Each draw adds the constant once, so three draws from zero leave three times it, wrapped to
    // 32 bits: 1199730143.
    EXPECT_EQ(r.a, 3u * 0x6D2B79F5u);
}

TEST(VelmorRandomTest, SystemSourceStaysInRange) {
    VelmorRandom r{0, true};
    for (int i = 0; i < 1000; ++i) {
        const double v = r.next();
        ASSERT_GE(v, 0.0);
        ASSERT_LT(v, 1.0);
    }
    // Drawing from the system must leave the seeded state untouched.
    EXPECT_EQ(r.a, 0u);
}

TEST(AVTest, KeyframesReadEarlierSegmentOnBoundaryAndLastValueOutside) {
    // This track starts and ends at 0, so it cannot show which end is used outside its range; the
    // second track can. At 0.25 the time is halfway from 0.15 to 0.35, which gives 0.06 - 0.05 =
    // 0.01.
    const AV::Key sq[] = {{0, 0}, {0.15, 0.06}, {0.35, -0.04}, {0.6, 0}};
    struct Case {
        double t;
        double want;
    } cases[] = {
        {0.15, 0.06}, {0.7, 0}, {-1, 0}, {0, 0}, {0.25, 0.06 + (-0.1) * 0.5},
    };
    for (const Case& c : cases) EXPECT_NEAR(AV::kf(sq, c.t), c.want, 1e-12) << "t=" << c.t;
    // Before the first key it is the last key's value, not the first's.
    const AV::Key rising[] = {{1, 5}, {2, 7}};
    EXPECT_EQ(AV::kf(rising, 0), 7);
}

TEST(AVTest, EmptyTrackStopsTheProgram) {
    // The death check runs the call in a child process, so the stop does not end the test run.
    // Callers must pass at least one key.
    EXPECT_DEATH(AV::kf({}, 0), "");
}

TEST(AVTest, BreathInhalesThenExhales) {
    EXPECT_DOUBLE_EQ(AV::breath(0), 0);
    // The peak lies at 0.42 of a 4.4 s cycle, 0.42 × 4.4 = 1.848. The next two checks move it by
    // one cycle each way, so negative times have to wrap as well.
    EXPECT_NEAR(AV::breath(1.848), 1, 1e-12);
    EXPECT_NEAR(AV::breath(4.4 + 1.848), 1, 1e-9);
    EXPECT_NEAR(AV::breath(-4.4 + 1.848), 1, 1e-9);
    EXPECT_LT(AV::breath(3.5), AV::breath(2.5));
}

TEST(AVTest, GlanceStaysInItsBox) {
    // Starts below zero so that negative times are covered too.
    for (double t = -50; t < 500; t += 0.37) {
        const VelmorPoint g = AV::glance(t);
        ASSERT_LE(std::abs(g.x), 1.5);
        ASSERT_LE(std::abs(g.y), 0.7);
    }
}

// Each pair of digits is read by itself: a bad pair becomes 0 and leaves the others alone, as in
// #zza6ff. A missing or half pair also counts as 0, so #12345 gives 0x12, 0x34 and 0, that is 18,
// 52, 0.
TEST(AVTest, ParsesColours) {
    struct Case {
        const char* text;
        std::array<int, 3> want;
    } cases[] = {
        {"#5aa6ff", {90, 166, 255}}, {"#5AA6FF", {90, 166, 255}}, {"#zz0000", {0, 0, 0}},
        {"#zza6ff", {0, 166, 255}},  {"#12", {18, 0, 0}},         {"", {0, 0, 0}},
        {"#1", {0, 0, 0}},           {"#1234", {18, 52, 0}},      {"#12345", {18, 52, 0}},
    };
    for (const Case& c : cases) EXPECT_EQ(AV::hx(c.text), c.want) << c.text;
}

// Results come out in lower case even at fractions 0 and 1. Channels are held to 0-255 after the
// mix, not the fraction before it: from 128 to 255 at 2 gives 382, held at 255, and from 128 to 0
// at -3 gives 512, also held at 255.
TEST(AVTest, MixesColours) {
    struct Case {
        const char* a;
        const char* b;
        double t;
        const char* want;
    } cases[] = {
        {"#000000", "#ffffff", 0.5, "#808080"},  // 127.5 rounds up
        {"#ABCDEF", "#000000", 0, "#abcdef"},
        {"#000000", "#ABCDEF", 1, "#abcdef"},
        {"#808080", "#ffffff", 2, "#ffffff"},  // extrapolates, then held
        {"#808080", "#000000", -3, "#ffffff"},
        {"#zz0000", "#ffffff", 0, "#000000"},  // unparsable counts as black
        {"", "#ffffff", 0.5, "#808080"},
    };
    for (const Case& c : cases) EXPECT_EQ(AV::mix(c.a, c.b, c.t), c.want) << c.a << " " << c.b << " " << c.t;
}

// With NaN the first colour is kept. An infinite fraction pushes each differing channel to 0 or
// 255, but between equal channels it multiplies a zero difference, which is NaN again, so the last
// case must also return the first colour.
TEST(AVTest, MixWithFractionThatIsNotFiniteStillGivesAColour) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    EXPECT_EQ(AV::mix("#102030", "#ffffff", nan), "#102030");
    EXPECT_EQ(AV::mix("#102030", "#ffffff", inf), "#ffffff");
    EXPECT_EQ(AV::mix("#102030", "#ffffff", -inf), "#000000");
    EXPECT_EQ(AV::mix("#102030", "#102030", inf), "#102030");
}

TEST(AVTest, MixesPalettesPairwise) {
    // The fourth entry has no partner in `b` and must not affect the three results.
    const std::string a[] = {"#000000", "#ffffff", "#102030", "#ignored"};
    const std::string b[] = {"#ffffff", "#000000", "#102030"};
    const auto p = AV::mixP(a, b, 0.5);
    EXPECT_EQ(p[0], "#808080");
    EXPECT_EQ(p[1], "#808080");
    EXPECT_EQ(p[2], "#102030");
}

TEST(VelmorMoodTest, RawValuesRoundTrip) {
    // The lookup gives an optional: empty for unknown text, and case matters.
    for (VelmorMood m : kAllMoods) EXPECT_EQ(moodFromRaw(rawValue(m)), m);
    EXPECT_FALSE(moodFromRaw("Liquid"));
    EXPECT_FALSE(moodFromRaw(""));
}

// Rules for the mood being left are tried before those for the mood entered, and the plain "*"
// comes last. Done to Sleep shows it: the width is 7 from "done>*", not 2 from "*>sleep".
TEST(VelmorRecipeTest, LeavingSleepOrDoneWinsOverTheEnteredMood) {
    struct Case {
        VelmorMood from, to;
        double w, z, cdur;
        bool blink;
    } cases[] = {
        {VelmorMood::Sleep, VelmorMood::Thinking, 4, 0.8, 1.0, false},  // "sleep>*"
        {VelmorMood::Done, VelmorMood::Sleep, 7, 0.45, 0.7, true},      // "done>*"
        {VelmorMood::Liquid, VelmorMood::Urgent, 8, 0.55, 0.6, true},   // "*"
        {VelmorMood::Urgent, VelmorMood::Done, 10, 0.45, 0.5, false},   // "*>done"
        {VelmorMood::Liquid, VelmorMood::Thinking, 9, 0.5, 0.9, true},  // "*>thinking"
        {VelmorMood::Thinking, VelmorMood::Sleep, 2, 1, 2.5, false},    // "*>sleep"
    };
    for (const Case& c : cases) {
        const VelmorRecipe r = VelmorRecipe::recipe(c.from, c.to);
        EXPECT_EQ(r.w, c.w) << rawValue(c.from) << ">" << rawValue(c.to);
        EXPECT_EQ(r.z, c.z);
        // A recipe without this duration reads as -1, which no case expects, so it fails the
        // comparison instead of throwing.
        EXPECT_EQ(r.cdur.value_or(-1), c.cdur);
        EXPECT_EQ(r.blink, c.blink);
    }
    EXPECT_EQ(VelmorRecipe::recipe(VelmorMood::Thinking, VelmorMood::Sleep).eyesLate, 1.4);
    EXPECT_EQ(VelmorRecipe::recipe(VelmorMood::Liquid, VelmorMood::Thinking).act.size(), 5u);
    EXPECT_EQ(VelmorRecipe::recipe(VelmorMood::Liquid, VelmorMood::Thinking).cd, 0.35);
    // Leaving Sleep brings no acts, whereas Liquid to Thinking has five.
    EXPECT_TRUE(VelmorRecipe::recipe(VelmorMood::Sleep, VelmorMood::Liquid).act.empty());
}

}  // namespace
}  // namespace velmor
