// Contour tracing: loop count, order, orientation, saddles, open ends and reuse of storage.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "Velmor/character/March.h"

namespace velmor {
namespace {

double shoelace(const std::vector<VelmorPoint>& p) {
    double s = 0;
    for (std::size_t i = 0; i < p.size(); ++i) {
        const VelmorPoint& a = p[i];
        const VelmorPoint& b = p[(i + 1) % p.size()];
        s += a.x * b.y - a.y * b.x;
    }
    return s;
}

// A field given sample by sample on the unit grid from (0, 0): rows of values, y down.
struct Grid {
    std::vector<std::vector<double>> rows;
    double operator()(double x, double y) const {
        return rows.at(std::size_t(std::lround(y))).at(std::size_t(std::lround(x)));
    }
    std::vector<Loop> run(March& m) const {
        // x1 and y1 one short of the last sample: the grid adds that column and row itself.
        return m.run(*this, 0, double(rows[0].size()) - 2, 0, double(rows.size()) - 2, 1);
    }
};

TEST(MarchTest, NothingToTrace) {
    March m;
    int calls = 0;
    auto positive = [&](double, double) {
        ++calls;
        return 1.0;
    };
    EXPECT_TRUE(m.run(positive, 0, 10, 0, 5, 1).empty());
    EXPECT_EQ(calls, 12 * 7);  // nx·ny samples, the extra column and row included
    EXPECT_TRUE(m.run([](double, double) { return -1.0; }, 0, 10, 0, 5, 1).empty());
    EXPECT_TRUE(m.run([](double, double) { return NAN; }, 0, 10, 0, 5, 1).empty());
    // A broken grid gives nothing instead of reading anywhere.
    EXPECT_TRUE(m.run([](double, double) { return -1.0; }, 0, 10, 0, 5, 0).empty());
    EXPECT_TRUE(m.run([](double, double) { return -1.0; }, 0, 10, 0, 5, NAN).empty());
}

TEST(MarchTest, OneNegativeSampleGivesFourPointsLeftTopRightBottom) {
    Grid g{{{1, 1, 1}, {1, -1, 1}, {1, 1, 1}}};
    March m;
    const auto loops = g.run(m);
    ASSERT_EQ(loops.size(), 1u);
    const auto& p = loops[0].pts;
    ASSERT_EQ(p.size(), 4u);
    EXPECT_EQ(p[0], (VelmorPoint{0.5, 1}));
    EXPECT_EQ(p[1], (VelmorPoint{1, 0.5}));
    EXPECT_EQ(p[2], (VelmorPoint{1.5, 1}));
    EXPECT_EQ(p[3], (VelmorPoint{1, 1.5}));
    EXPECT_GT(shoelace(p), 0);
    EXPECT_DOUBLE_EQ(loops[0].area, 0.5);
}

TEST(MarchTest, ZeroCountsAsOutsideAndTheCrossingLandsOnIt) {
    Grid g{{{1, 0, 1}, {1, -1, 1}, {1, 1, 1}}};
    March m;
    const auto loops = g.run(m);
    ASSERT_EQ(loops.size(), 1u);
    EXPECT_EQ(loops[0].pts[1], (VelmorPoint{1, 0}));
}

TEST(MarchTest, SaddlesFollowTheCentre) {
    // Two negative samples touching across one cell, for both diagonals; the other corners decide
    // the centre's sign.
    struct Case {
        const char* what;
        std::vector<std::vector<double>> rows;
        std::size_t loops;
    } cases[] = {
        {"tl-br, centre outside", {{1, 1, 1, 1}, {1, -1, 3, 1}, {1, 3, -1, 1}, {1, 1, 1, 1}}, 2},
        {"tl-br, centre zero", {{1, 1, 1, 1}, {1, -1, 1, 1}, {1, 1, -1, 1}, {1, 1, 1, 1}}, 2},
        {"tl-br, centre inside", {{1, 1, 1, 1}, {1, -3, 1, 1}, {1, 1, -3, 1}, {1, 1, 1, 1}}, 1},
        {"tr-bl, centre outside", {{1, 1, 1, 1}, {1, 3, -1, 1}, {1, -1, 3, 1}, {1, 1, 1, 1}}, 2},
        {"tr-bl, centre zero", {{1, 1, 1, 1}, {1, 1, -1, 1}, {1, -1, 1, 1}, {1, 1, 1, 1}}, 2},
        {"tr-bl, centre inside", {{1, 1, 1, 1}, {1, 1, -3, 1}, {1, -3, 1, 1}, {1, 1, 1, 1}}, 1},
    };
    for (const Case& c : cases) {
        March m;
        const auto loops = Grid{c.rows}.run(m);
        ASSERT_EQ(loops.size(), c.loops) << c.what;
        for (const Loop& l : loops) EXPECT_GE(shoelace(l.pts), 0) << c.what;
    }
}

TEST(MarchTest, RingGivesOuterThenInnerBothOrientedAlike) {
    March m;
    auto ring = [](double x, double y) {
        const double r = std::hypot(x - 20, y - 20);
        return std::abs(r - 10) - 3;  // negative between radius 7 and 13
    };
    const auto loops = m.run(ring, 0, 40, 0, 40, 1);
    ASSERT_EQ(loops.size(), 2u);
    EXPECT_GT(loops[0].area, loops[1].area);
    EXPECT_NEAR(loops[0].area, M_PI * 13 * 13, 3);
    EXPECT_NEAR(loops[1].area, M_PI * 7 * 7, 3);
    for (const Loop& l : loops) EXPECT_GE(shoelace(l.pts), 0);
}

TEST(MarchTest, EqualAreasKeepScanOrder) {
    March m;
    // Two equal diamonds whose crossings all fall on halves, so their areas are exactly equal.
    auto two = [](double x, double y) {
        return std::min(std::abs(x - 30) + std::abs(y - 10), std::abs(x - 10) + std::abs(y - 20)) - 3.5;
    };
    const auto loops = m.run(two, 0, 40, 0, 30, 1);
    ASSERT_EQ(loops.size(), 2u);
    EXPECT_EQ(loops[0].area, loops[1].area);
    double y = 0;
    for (const VelmorPoint& p : loops[0].pts) y += p.y / double(loops[0].pts.size());
    EXPECT_NEAR(y, 10, 0.5);  // the upper diamond is reached first by the scan
}

TEST(MarchTest, AContourOverTheLastRowStaysOpenAndIsStillReturned) {
    March m;
    // A disc cut by the bottom of the grid: the chain runs out at the last row.
    auto disc = [](double x, double y) { return std::hypot(x - 10, y - 10) - 6; };
    const auto loops = m.run(disc, 0, 20, 0, 8.5, 1);
    ASSERT_FALSE(loops.empty());
    for (const Loop& l : loops) {
        EXPECT_GE(l.pts.size(), 4u);
        EXPECT_GE(shoelace(l.pts), 0);
    }
}

// A contour past the limit comes back whole as one loop, thinned evenly to the limit: no tail is
// dropped or left to small walks of its own.
TEST(MarchTest, LongContoursAreThinnedEvenlyToTheLimit) {
    March m;
    // A comb of 199 teeth 60 high on a shared back: one outline of about 24,000 crossings.
    auto comb = [](double x, double y) {
        const int xi = int(std::lround(x));
        const int yi = int(std::lround(y));
        const bool tooth = xi % 4 == 1 || xi % 4 == 2;
        const bool in = xi >= 1 && xi <= 797 && yi >= 3 && yi <= 66 && (yi >= 62 || tooth);
        return in ? -1.0 : 1.0;
    };
    const auto loops = m.run(comb, 0, 798, 0, 68, 1);
    ASSERT_EQ(loops.size(), 1u);
    const std::vector<VelmorPoint>& pts = loops[0].pts;
    EXPECT_EQ(pts.size(), March::kMaxWalk);
    // Its area is the whole comb's: 199 teeth of 2 x 59 and a back of 796 x 5, give or take the
    // half cells the crossings cut off at the rim.
    const double comb_area = 199 * 2 * 59 + 796 * 5;
    EXPECT_NEAR(loops[0].area, comb_area, 0.05 * comb_area);
    EXPECT_NEAR(shoelace(pts) * 0.5, comb_area, 0.05 * comb_area);
    // Evenly thinned: no step along it is longer than two grid steps (every sixth point is left
    // out), and it reaches both ends of the comb.
    double widest = 0;
    double left = 1e9;
    double right = -1e9;
    for (std::size_t i = 0; i < pts.size(); ++i) {
        const VelmorPoint& a = pts[i];
        const VelmorPoint& b = pts[(i + 1) % pts.size()];
        widest = std::max(widest, std::hypot(a.x - b.x, a.y - b.y));
        left = std::min(left, a.x);
        right = std::max(right, a.x);
    }
    EXPECT_LE(widest, 2.0);
    EXPECT_LT(left, 1.0);
    EXPECT_GT(right, 797.0);
}

TEST(MarchTest, ARunAfterALargerGridMatchesAFreshOne) {
    auto field = [](double x, double y) {
        return std::min(std::hypot(x - 40, y - 50) - 20, std::hypot(x - 70, y - 30) - 8);
    };
    March used;
    used.run([](double x, double y) { return std::hypot(x - 60, y - 60) - 30; }, 0, 200, 0, 150, 0.7);
    March fresh;
    const auto a = used.run(field, 0, 100, 0, 90, 1.15);
    const auto b = fresh.run(field, 0, 100, 0, 90, 1.15);
    ASSERT_EQ(a.size(), b.size());
    for (std::size_t i = 0; i < a.size(); ++i) {
        EXPECT_EQ(a[i].pts, b[i].pts);
        EXPECT_EQ(a[i].area, b[i].area);
    }
}

}  // namespace
}  // namespace velmor
