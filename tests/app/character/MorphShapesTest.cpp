// The form shapes: traced outlines of 112 points, the faces and extras the draws read.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "Velmor/character/MorphShapes.h"
#include "Velmor/character/MorphTable.h"

namespace velmor {
namespace {

using namespace morph;

// A round drop outline of 112 points, point 0 at the top, clockwise on screen.
std::vector<VelmorPoint> roundDrop() {
    std::vector<VelmorPoint> out(kOutline);
    for (std::size_t i = 0; i < kOutline; ++i) {
        // Centre (50, 58) and radius 30 put point 0 at (50, 28) and point 56 at (50, 88), because
        // y grows downward. The lowest point thus sits exactly on the floor that expectOutline
        // allows.
        out[i] = {50 + 30 * std::cos(angles()[i]), 58 + 30 * std::sin(angles()[i])};
    }
    return out;
}

// An ASSERT failure returns from this helper alone, so the calling test goes on to its next form;
// `what` names the form in the message.
void expectOutline(const Shape& s, const char* what) {
    ASSERT_EQ(s.pts.size(), kOutline) << what;
    for (const VelmorPoint& p : s.pts) {
        ASSERT_TRUE(std::isfinite(p.x) && std::isfinite(p.y)) << what;
        EXPECT_LE(p.y, 88 + 1e-9) << what;
    }
    // Point 0 near the top, point 56 on the floor band.
    EXPECT_LT(s.pts[0].y, s.pts[56].y) << what;
}

// Member order matters: ctx is built from march and cache, so both must be declared before it. The
// shapes fill c.cache through ctx, which is how a test can look at the slots afterwards.
struct Ctx {
    March march;
    HourglassCache cache;
    ShapeContext ctx{march, false, cache};
};

TEST(MorphShapesTest, EveryFormGivesAFullOutlineAtBothSizes) {
    const auto drop = roundDrop();
    for (bool small : {false, true}) {
        // A fresh Ctx for each size, otherwise the slot filled by the first pass would break the
        // empty-slot check of the second.
        Ctx c;
        c.ctx.small = small;
        for (VelmorForm f : kMorphForms) {
            MLayer layer(f, 0);
            layer.age = 1;
            for (double T : {0.0, 1.7, 33.3}) {
                const Shape s = shapeOf(layer, T, drop, c.ctx);
                expectOutline(s, std::string(rawValue(f)).c_str());
            }
        }
        // Slot 1 belongs to the small drawing and slot 0 to the full one; a draw must fill its own
        // slot and leave the other empty.
        EXPECT_TRUE(c.cache[small ? 1 : 0].has_value());
        EXPECT_FALSE(c.cache[small ? 0 : 1].has_value());
    }
}

TEST(MorphShapesTest, FieldHelpers) {
    EXPECT_DOUBLE_EQ(smin(1, 5, 2), 1);  // far apart: the smaller
    EXPECT_DOUBLE_EQ(smax(1, 5, 2), 5);
    EXPECT_LT(smin(1, 1, 2), 1);  // blended below both
    // A cone standing up from (50, 80): inside at its base circle, outside above its tip.
    EXPECT_NEAR(cone(50, 80, 50, 80, 10, 2, 30, 0), -10, 1e-12);
    // The tip circle has radius 2 and its centre 30 above the base, at y 50. The point at y 40 is
    // 10 from that centre, so the distance is 10 - 2 = 8.
    EXPECT_NEAR(cone(50, 40, 50, 80, 10, 2, 30, 0), 8, 1e-12);
    for (double a = -20; a < 20; a += 0.37) {
        EXPECT_GE(noise(a), 0);
        EXPECT_LE(noise(a), 1);
    }
}

TEST(MorphShapesTest, CloudFaceRisesWithTheLift) {
    Ctx c;
    const auto drop = roundDrop();
    for (double T = 0; T < 6; T += 0.25) {
        const Shape s = shapeCloud(T, drop, c.ctx);
        EXPECT_GE(s.face.y, 55.5 - 1e-9);
        EXPECT_LE(s.face.y, 61.5 + 1e-9);
        // Together with the bounds above, this ties the lift to the range 3 to 9.
        EXPECT_DOUBLE_EQ(s.face.y, 64.5 - s.lift);
        EXPECT_EQ(s.C.size(), 7u);
    }
}

TEST(MorphShapesTest, AlertDotIsAnExtraPieceOnlyWhileApart) {
    Ctx c;
    const auto drop = roundDrop();
    MLayer layer(VelmorForm::Alert, 0);
    layer.st.dotR = 0.1;
    EXPECT_TRUE(shapeAlert(layer, drop, c.ctx).extra.empty());
    layer.st.dotR = 5;
    layer.st.dotY = 18;  // the dot hangs well below the bar's foot
    const Shape apart = shapeAlert(layer, drop, c.ctx);
    ASSERT_EQ(apart.extra.size(), 1u);
    double y = 0;
    // The mean of the piece's points stands for the dot's centre.
    for (const VelmorPoint& p : apart.extra[0]) y += p.y / double(apart.extra[0].size());
    EXPECT_NEAR(y, 80, 1);
    layer.st.beat = 1;
    EXPECT_DOUBLE_EQ(shapeAlert(layer, drop, c.ctx).face.y, 24.5 - 1.8);
}

TEST(MorphShapesTest, SteamDomesRaiseOnlyTheUpperHalfAndSmallDropsDoNotShake) {
    MLayer layer(VelmorForm::Steam, 0);
    const Shape plain = shapeSteam(layer, 1, false);
    layer.st.domes.push_back({-std::numbers::pi / 2, 0, 1, 9, 9, false});
    // The dome is centred on angle -pi/2, which is point 0, so that point rises by the full height
    // of 9.
    EXPECT_NEAR(shapeSteam(layer, 1, false).pts[0].y, plain.pts[0].y - 9, 1e-9);
    layer.st.domes = {{std::numbers::pi / 2, 0, 1, 9, 9, false}};
    const Shape low = shapeSteam(layer, 1, false);
    for (std::size_t i = 0; i < kOutline; ++i) EXPECT_NEAR(low.pts[i].y, plain.pts[i].y, 1e-9) << i;
    layer.st.domes.clear();
    layer.st.shake = 1;
    // Same shake and same time for both calls: only the small flag keeps the face at exactly x 50.
    EXPECT_EQ(shapeSteam(layer, 1.3, true).face.x, 50);
    EXPECT_NE(shapeSteam(layer, 1.3, false).face.x, 50);
    EXPECT_EQ(plain.top, plain.pts[0]);
}

TEST(MorphShapesTest, WaxDripOnlyAboveTheSmallestRadius) {
    Ctx c;
    const auto drop = roundDrop();
    MLayer layer(VelmorForm::Wax, 0);
    const Shape plain = shapeWax(layer, drop, c.ctx);
    // The velmor:: prefix is needed: a TEST body is a member of a class derived from
    // testing::Test, whose own Run would hide the struct.
    layer.st.run = velmor::Run{1, 3, 18.6, 70, 0.05};
    EXPECT_EQ(shapeWax(layer, drop, c.ctx).pts, plain.pts);
    // Only r differs from the draw before, so the changed outline comes from the radius alone.
    layer.st.run->r = 3;
    EXPECT_NE(shapeWax(layer, drop, c.ctx).pts, plain.pts);
    EXPECT_DOUBLE_EQ(plain.ry, 22);
    EXPECT_DOUBLE_EQ(plain.face.y, 90.5 - 1.08 * 22);
}

TEST(MorphShapesTest, LetterCardWidensTheMouthAndLiftsTheFace) {
    MLayer layer(VelmorForm::Letter, 0);
    layer.st.card = 1;
    const Shape s = shapeLetter(layer, 0);
    EXPECT_DOUBLE_EQ(s.mk, 0.28);
    EXPECT_DOUBLE_EQ(s.face.y, 70.5 - 3.5);
    EXPECT_EQ(s.hw, 33);
    // The envelope's side: point 28 lies on the right edge, 33 out from the centre line.
    EXPECT_NEAR(s.pts[28].x, 83, 0.1);
}

TEST(MorphShapesTest, HourglassFlipsAboutItsWaist) {
    Ctx c;
    const auto drop = roundDrop();
    MLayer layer(VelmorForm::Hourglass, 0);
    const Shape up = shapeHourglass(layer, drop, c.ctx);
    layer.st.flipA = std::numbers::pi;
    const Shape over = shapeHourglass(layer, drop, c.ctx);
    ASSERT_EQ(up.pts.size(), over.pts.size());
    for (std::size_t i = 0; i < up.pts.size(); ++i) {
        // A half turn about (50, 52) sends (x, y) to (100 - x, 104 - y), and the result is held at
        // the floor: a y of 10 would land at 94 and becomes 88. Both draws share one cache, so the
        // turn must show even when the slot is already filled.
        EXPECT_NEAR(over.pts[i].x, 100 - up.pts[i].x, 1e-9);
        EXPECT_NEAR(over.pts[i].y, std::min(104 - up.pts[i].y, 88.0), 1e-6);
    }
}

}  // namespace
}  // namespace velmor
