// The floating character's geometry, in the rules' y-up screen points.
#include <gtest/gtest.h>

#include <cmath>

#include "Velmor/character/VelmorFloatingRules.h"

namespace velmor {
namespace {

namespace R = VelmorFloatingRules;

TEST(VelmorFloatingRulesTest, ClampKeepsEightPointsInsideOrCentres) {
    const VelmorRect visible{0, 0, 1000, 800};
    struct Case {
        VelmorPoint in;
        VelmorRect visible;
        VelmorPoint want;
    } cases[] = {
        {{-500, 5000}, visible, {8, 800 - 8 - 128}},
        {{400, 300}, visible, {400, 300}},
        {{995, -3}, visible, {1000 - 8 - 128, 8}},
        {{50, 50}, {0, 0, 100, 800}, {50 - 64, 50}},  // too narrow: centred on x
        {{50, 50}, {10, 0, 144, 800}, {18, 50}},      // exactly side + 16 wide
    };
    for (const Case& c : cases) {
        const VelmorPoint got = R::clamp(c.in, 128, c.visible);
        EXPECT_DOUBLE_EQ(got.x, c.want.x);
        EXPECT_DOUBLE_EQ(got.y, c.want.y);
    }
}

TEST(VelmorFloatingRulesTest, PlaceUsesTheSavedDisplayElseTheFirstCorner) {
    const std::vector<R::Screen> screens = {
        {"A", {0, 0, 1920, 1050}, {0, 0, 1920, 1080}},
        {"B", {1920, 30, 1280, 994}, {1920, 0, 1280, 1024}},
    };
    auto at = [&](std::optional<R::Saved> saved, double side = 128) {
        return R::place(side, saved, screens);
    };
    EXPECT_EQ(at(std::nullopt)->display, "A");
    EXPECT_EQ(at(std::nullopt)->origin, (VelmorPoint{16, 16}));
    EXPECT_EQ(at(R::Saved{"gone", {500, 500}})->origin, (VelmorPoint{16, 16}));
    EXPECT_EQ(at(R::Saved{"B", {100, 200}})->origin, (VelmorPoint{2020, 200}));
    // A spot beyond its display's edge after a resolution change is clamped onto it.
    EXPECT_EQ(at(R::Saved{"B", {5000, -40}})->origin, (VelmorPoint{1920 + 1280 - 8 - 128, 38}));
    // The default corner is not clamped even when the panel does not fit.
    const std::vector<R::Screen> tiny = {{"T", {0, 0, 50, 50}, {0, 0, 50, 50}}};
    EXPECT_EQ(R::place(128, std::nullopt, tiny)->origin, (VelmorPoint{16, 16}));
    EXPECT_FALSE(R::place(128, std::nullopt, {}));
}

TEST(VelmorFloatingRulesTest, ClearStepsBesideOrBelowTheIsland) {
    const VelmorRect visible{0, 0, 1920, 1050};
    const VelmorRect island{520, 430, 880, 620};  // a page island hanging from the top
    struct Case {
        const char* what;
        VelmorRect drop;
        VelmorRect visible;
        std::optional<VelmorPoint> want;
    } cases[] = {
        {"far away", {16, 16, 128, 128}, visible, VelmorPoint{16, 16}},
        {"under the left edge", {560, 700, 128, 128}, visible, VelmorPoint{520 - 12 - 128, 700}},
        {"under the right half", {1300, 500, 128, 128}, visible, VelmorPoint{1400 + 12, 500}},
        {"just below", {900, 300, 128, 128}, visible, VelmorPoint{900, 430 - 12 - 128}},
        {"area too narrow", {600, 500, 128, 128}, {0, 0, 140, 1050}, std::nullopt},
        {"no room anywhere", {600, 500, 128, 128}, {500, 400, 920, 660}, std::nullopt},
    };
    for (const Case& c : cases) {
        const auto got = R::clear(island, c.drop, c.visible);
        ASSERT_EQ(got.has_value(), c.want.has_value()) << c.what;
        if (got) {
            EXPECT_EQ(*got, *c.want) << c.what;
        }
    }
    // Ties go left before right, right before below.
    const VelmorRect small{900, 500, 200, 100};
    EXPECT_EQ(*R::clear(small, {936, 560, 128, 128}, visible), (VelmorPoint{900 - 12 - 128, 560}));
}

TEST(VelmorFloatingRulesTest, BubblePrefersTheRightAndKeepsOffTheIsland) {
    const VelmorRect visible{0, 0, 1920, 1050};
    const VelmorRect drop{100, 100, 80, 80};  // k = 0.8, centre x 140
    auto b = R::bubbleFrame(drop, 300, 90, visible, std::nullopt);
    EXPECT_TRUE(b.onRight);
    EXPECT_DOUBLE_EQ(b.frame.x, 140 + 24 + 3);
    EXPECT_DOUBLE_EQ(b.frame.y, 180 - 61.6 * 0.8);
    EXPECT_EQ(b.lift, 0);
    EXPECT_EQ(b.tip, (VelmorPoint{b.frame.x, b.frame.y}));
    // Near the right edge it goes left, tail on its right side.
    b = R::bubbleFrame({1800, 100, 80, 80}, 300, 90, visible, std::nullopt);
    EXPECT_FALSE(b.onRight);
    EXPECT_DOUBLE_EQ(b.frame.x, 1840 - 24 - 3 - 300);
    EXPECT_DOUBLE_EQ(b.tip.x, b.frame.maxX());
    // Pushed up from the bottom edge: no lift; pushed down under the island: the tail rises.
    b = R::bubbleFrame({100, -40, 80, 80}, 300, 90, visible, std::nullopt);
    EXPECT_DOUBLE_EQ(b.frame.y, 8);
    EXPECT_EQ(b.lift, 0);
    const VelmorRect island{160, 400, 640, 200};
    b = R::bubbleFrame({100, 500, 80, 80}, 300, 90, visible, island);
    EXPECT_TRUE(b.onRight);
    EXPECT_FALSE(b.frame.intersects(island));
    EXPECT_DOUBLE_EQ(b.frame.y, 400 - 12 - 90);
    EXPECT_DOUBLE_EQ(b.lift, 60);  // capped 30 below the top
}

TEST(VelmorFloatingRulesTest, GazeGrowsToFullSizeAt150Points) {
    struct Case {
        VelmorPoint pointer;
        VelmorPoint want;
    } cases[] = {
        {{100, 100}, {0, 0}},        {{100.3, 100.3}, {0, 0}}, {{250, 100}, {2.2, 0}},
        {{900, 100}, {2.2, 0}},      {{100, -100}, {0, 1.6}},  {{100, 175}, {0, -0.8}},
        {{std::nan(""), 1}, {0, 0}},
    };
    for (const Case& c : cases) {
        const VelmorPoint g = R::gaze(c.pointer, {100, 100});
        EXPECT_NEAR(g.x, c.want.x, 1e-12);
        EXPECT_NEAR(g.y, c.want.y, 1e-12);
    }
}

TEST(VelmorFloatingRulesTest, FlipBetweenWindowAndRuleGeometryRoundTrips) {
    const VelmorRect up = R::upFromDown(10, 20, 128, 128);
    EXPECT_EQ(up.y, -148);
    const VelmorRect down = R::downFromUp(up);
    EXPECT_EQ(down, (VelmorRect{10, 20, 128, 128}));
    // A spot keeps its meaning: the panel's bottom-left from the display's bottom-left.
    const VelmorRect screen = R::upFromDown(0, 0, 1920, 1080);
    const VelmorRect panel = R::upFromDown(16, 1080 - 16 - 128, 128, 128);
    EXPECT_EQ(panel.y - screen.y, 16);
}

}  // namespace
}  // namespace velmor
