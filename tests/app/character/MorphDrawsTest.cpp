// The forms' own primitives: what each draw adds in the cases where it must add nothing or fade.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <variant>

#include "Velmor/character/MorphDraws.h"

namespace velmor {
namespace {

using namespace morph;

bool emptyPath(const MPrim& p) {
    const auto* cmds = std::get_if<std::vector<MCmd>>(&p.geo);
    return cmds && cmds->empty();
}

TEST(MorphDrawsTest, HourglassGlassAndSand) {
    Shape shape;
    // Leaving before the glass ever drew: both glass primitives with empty paths.
    MLayer leaving(VelmorForm::Hourglass, 0);
    leaving.tgt = false;
    MLayerOut out;
    hourglassDraw(shape, leaving, 0, 0, out);
    ASSERT_EQ(out.front.size(), 2u);
    EXPECT_TRUE(emptyPath(out.front[0]));
    EXPECT_TRUE(emptyPath(out.front[1]));

    // Shown: the glass draws in, and the draw-in values stay for the exit.
    MLayer shown(VelmorForm::Hourglass, 0);
    shown.dw = 1;
    shown.st.fill = 1;
    shown.st.drain = 0.5;
    MLayerOut full;
    hourglassDraw(shape, shown, 0, 0, full);
    EXPECT_FALSE(emptyPath(full.front[0]));
    EXPECT_EQ(shown.st.k0, 1.0);
    EXPECT_FALSE(emptyPath(full.det[0]));  // the upper sand
    EXPECT_FALSE(emptyPath(full.det[1]));  // the heap
    ASSERT_TRUE(full.detTurn);
    EXPECT_EQ(full.detTurn->opacity, shown.st.sandOp);

    // On its side mid-flip the sand is there but unseen.
    shown.st.flipping = true;
    shown.st.flipA = std::numbers::pi / 2;
    MLayerOut turning;
    hourglassDraw(shape, shown, 0, 0, turning);
    EXPECT_EQ(turning.det[0].opacity, 0);
    EXPECT_EQ(turning.det[1].opacity, 0);
}

TEST(MorphDrawsTest, LetterWithoutCardAndCloudOutlineByTheme) {
    Shape letter;
    letter.hw = 33;
    letter.hh = 21;
    MLayer layer(VelmorForm::Letter, 0);
    layer.cw = 1;
    MLayerOut out;
    letterDraw(letter, layer, 0, 0, out);
    EXPECT_TRUE(out.back.empty());  // closed flap, no card, slot shadow or writing
    ASSERT_EQ(out.det.size(), 3u);  // front flap, outline, folds
    // The closed flap's tip hangs 9 units below the top edge once the layer is in.
    const auto& flap = std::get<std::vector<MCmd>>(out.det[0].geo);
    EXPECT_NEAR(flap[1].v[1], 66 - 21 + 1.4 + 9, 1e-9);

    Shape cloud;
    cloud.C = {{50, 47, 16}, {35, 57, 12.5}, {65, 55, 13.5}};
    MLayer c(VelmorForm::Cloud, 0);
    c.p = 1;
    for (auto [theme, opacity] : {std::pair{VelmorTheme::Light, 0.9}, std::pair{VelmorTheme::Dark, 0.0},
                                  std::pair{VelmorTheme::Notch, 0.0}}) {
        MLayerOut o;
        MData data;
        cloudDraw(cloud, c, 0, 0, theme, o, data);
        ASSERT_EQ(data.skinX.size(), 1u);
        EXPECT_DOUBLE_EQ(data.skinX[0].opacity, opacity);
        EXPECT_EQ(o.det.size(), 4u);
    }
    // Too few circles: nothing at all.
    cloud.C.resize(2);
    MLayerOut none;
    MData data;
    cloudDraw(cloud, c, 0, 0, VelmorTheme::Light, none, data);
    EXPECT_TRUE(none.det.empty() && data.skinX.empty());
}

TEST(MorphDrawsTest, FloorGlowsAreZeroOnTheNotchAndWaterNeedsItsPoints) {
    Shape shape;
    MLayer flame(VelmorForm::Flame, 0);
    MLayerOut out;
    flameDraw(shape, flame, 0, 0, 0, VelmorTheme::Notch, out);
    ASSERT_EQ(out.back.size(), 1u);
    EXPECT_EQ(out.back[0].opacity, 0);
    EXPECT_TRUE(out.det.empty());  // no inner or core traced

    MLayerOut water;
    std::vector<VelmorPoint> few(50, VelmorPoint{50, 50});
    waterDraw(few, 20, 80, 20, 88, water);
    EXPECT_TRUE(water.det.empty());
}

}  // namespace
}  // namespace velmor
