// The morph form table, the engine's keyframe reader and the path helpers.
#include <gtest/gtest.h>

#include <cmath>

#include "Velmor/character/MorphPaths.h"
#include "Velmor/character/MorphTable.h"

namespace velmor {
namespace {

using namespace morph;

TEST(MorphTableTest, RowsAndLookups) {
    EXPECT_EQ(formDef(VelmorForm::Rest), nullptr);
    for (VelmorForm f : kMorphForms) {
        const MFormDef* def = formDef(f);
        ASSERT_NE(def, nullptr) << rawValue(f);
        EXPECT_NE(def->skin.lin.has_value(), def->skin.rad.has_value()) << rawValue(f);
        EXPECT_FALSE(def->ant.empty());
    }
    EXPECT_EQ(formDef(VelmorForm::Flame)->lead, MLead::Base);
    EXPECT_EQ(formDef(VelmorForm::Wax)->leadOut, MLead::Even);
    EXPECT_EQ(formDef(VelmorForm::Wax)->edge, 0.16);
    EXPECT_EQ(formDef(VelmorForm::Letter)->hold, 0.42);
    EXPECT_EQ(formDef(VelmorForm::Alert)->wi, 9);
    EXPECT_TRUE(formDef(VelmorForm::Water)->fromRest);
    EXPECT_EQ(formDef(VelmorForm::Flame)->skin.stops.size(), 9u);
    EXPECT_EQ(formDef(VelmorForm::Hourglass)->skin.stops[0].opacity, 0.6);

    EXPECT_EQ(faceOf(VelmorForm::Rest), MFace{});
    EXPECT_EQ(faceOf(VelmorForm::Steam).col, "#eef1fb");
    EXPECT_EQ(faceOf(VelmorForm::Steam).mc, -1.4);
    EXPECT_EQ(faceOf(VelmorForm::Alert).eyH, 1.12);

    EXPECT_EQ(highlightOf(VelmorForm::Flame), nullptr);
    ASSERT_NE(highlightOf(VelmorForm::Cloud), nullptr);
    EXPECT_FALSE(highlightOf(VelmorForm::Cloud)->c);
    EXPECT_EQ(highlightOf(VelmorForm::Cloud)->i, 0.8);

    EXPECT_EQ(formFromRaw("hourglass"), VelmorForm::Hourglass);
    EXPECT_EQ(formFromRaw("Flame"), std::nullopt);
}

TEST(MorphTableTest, AnglesAndRanksFromTheTop) {
    EXPECT_DOUBLE_EQ(angles()[0], -M_PI / 2);
    struct Case {
        std::size_t i;
        double rank;
    } cases[] = {{0, 0}, {28, 0.5}, {56, 1}, {84, 0.5}, {111, 1.0 / 56}, {1, 1.0 / 56}};
    for (const Case& c : cases) EXPECT_NEAR(fromTop()[c.i], c.rank, 1e-12) << c.i;
}

TEST(MorphTableTest, KeyframesEaseBetweenKeysAndHoldAtTheEnds) {
    const std::vector<MKey> ant = formDef(VelmorForm::Flame)->ant;
    EXPECT_DOUBLE_EQ(morphKf(0.04, ant), 0.04);
    EXPECT_DOUBLE_EQ(morphKf(0.08, ant), 0.08);
    EXPECT_DOUBLE_EQ(morphKf(0.2, ant), -0.12);
    EXPECT_DOUBLE_EQ(morphKf(9, ant), 0);
    for (VelmorForm f : kMorphForms) EXPECT_EQ(morphKf(9, formDef(f)->ant), 0);
    // Before the first key: the first value (the drop's own reader gives the last).
    const std::vector<MKey> rising = {{1, 5}, {2, 7}};
    EXPECT_EQ(morphKf(0, rising), 5);
    EXPECT_EQ(morphKf(3, rising), 7);
    EXPECT_EQ(morphKf(NAN, rising), 5);
    EXPECT_EQ(morphKf(4, std::vector<MKey>{{0, 3}}), 3);
}

TEST(MorphPathsTest, CommandShapes) {
    const std::vector<VelmorPoint> three = {{0, 0}, {10, 0}, {5, 8}};
    const auto closed = smoothCmds(three);
    ASSERT_EQ(closed.size(), 5u);
    EXPECT_EQ(closed[0], MCmd::m({0, 0}));
    EXPECT_EQ(closed[1].kind, MCmd::Kind::C);
    // Controls p1 + (p2 - p0)/6 and p2 - (p3 - p1)/6 for the segment (0,0) → (10,0).
    EXPECT_DOUBLE_EQ(closed[1].v[0], 0 + (10 - 5) / 6.0);
    EXPECT_DOUBLE_EQ(closed[1].v[1], 0 + (0 - 8) / 6.0);
    EXPECT_DOUBLE_EQ(closed[1].v[2], 10 - (5 - 0) / 6.0);
    EXPECT_DOUBLE_EQ(closed[1].v[3], 0 - (8 - 0) / 6.0);
    EXPECT_EQ(closed[3].v[4], 0);  // the last segment returns to p0
    EXPECT_EQ(closed[4], MCmd::z());
    EXPECT_TRUE(smoothCmds(std::vector<VelmorPoint>{{0, 0}, {1, 1}}).empty());

    const auto open = openSmoothCmds(std::vector<VelmorPoint>{{0, 0}, {4, 2}});
    EXPECT_EQ(open,
              (std::vector<MCmd>{MCmd::m({0, 0}), MCmd::q({0, 0}, {2, 1}), MCmd::l({4, 2}), MCmd::z()}));
    EXPECT_TRUE(openSmoothCmds(std::vector<VelmorPoint>{{1, 1}}).empty());
    EXPECT_EQ(polyCmds(std::vector<VelmorPoint>{{3, 4}}), (std::vector<MCmd>{MCmd::m({3, 4}), MCmd::z()}));
    EXPECT_TRUE(polyCmds({}).empty());
}

TEST(MorphPathsTest, ResampleStartsAtTheBottomNearestXAndSpacesEvenly) {
    // A square 40 on a side traced clockwise on screen from its top-left corner, with a repeated
    // point (a zero-length segment).
    const std::vector<VelmorPoint> square = {{30, 40}, {70, 40}, {70, 40}, {70, 80}, {50, 80}, {30, 80}};
    const auto out = resample(square, 50);
    ASSERT_EQ(out.size(), 112u);
    EXPECT_EQ(out[56], (VelmorPoint{50, 80}));
    EXPECT_NEAR(out[0].x, 50, 1e-9);  // half the perimeter away: the top edge's middle
    EXPECT_NEAR(out[0].y, 40, 1e-9);
    for (std::size_t i = 0; i < 112; ++i) {
        const VelmorPoint a = out[i];
        const VelmorPoint b = out[(i + 1) % 112];
        ASSERT_TRUE(std::isfinite(a.x) && std::isfinite(a.y));
        // Along edges the step is 160/112; across a corner it is shorter.
        EXPECT_LE(std::hypot(b.x - a.x, b.y - a.y), 160.0 / 112 + 1e-9) << i;
    }
    // Too few points read nothing outside the list.
    EXPECT_EQ(resample(std::vector<VelmorPoint>{{7, 8}}, 50)[30], (VelmorPoint{7, 8}));
    EXPECT_EQ(resample({}, 50).size(), 112u);
}

}  // namespace
}  // namespace velmor
