// The morph engine: layers and springs, the anticipation squash, cross-fades, holds, reduced
// motion, the return to rest, and a long random run that must stay bounded and finite.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <set>
#include <tuple>
#include <variant>

#include "Velmor/character/AV.h"
#include "Velmor/character/MorphTable.h"
#include "Velmor/character/VelmorMorph.h"

namespace velmor {
namespace {

std::unique_ptr<VelmorCharacter> drop(double size = 80, std::uint32_t seed = 7) {
    return std::make_unique<VelmorCharacter>(VelmorMood::Liquid, size, VelmorTheme::Dark,
                                             VelmorRandom{seed, false});
}

struct Morphing {
    VelmorMorph m{drop()};
    VelmorFrame f;
    double t = 100;
    void step(double dt = 1.0 / 60) { m.frame(t += dt, 30, 80, f); }
    void run(double seconds) {
        for (double s = 0; s < seconds; s += 1.0 / 60) step();
    }
    const MLayer* layer(VelmorForm form) const {
        for (const auto& l : m.layers()) {
            if (l->f == form) return l.get();
        }
        return nullptr;
    }
};

TEST(VelmorMorphTest, WithoutAFormTheCharactersFrameIsUntouched) {
    VelmorMorph m(drop());
    auto plain = drop();
    (void)plain->random();  // the engine's own first draw
    VelmorFrame a, b;
    for (double t = 1; t < 3; t += 1.0 / 60) {
        m.frame(t, 30, 80, a);
        plain->frame(t, b);
        ASSERT_EQ(a.points, b.points);
        ASSERT_EQ(a.col, b.col);
    }
    EXPECT_TRUE(m.data().points.empty());
    EXPECT_EQ(m.look().bodyOpacity, 1);
    EXPECT_EQ(m.look().dotsK, 1);
    EXPECT_EQ(m.look().lightK, 1);
    EXPECT_FALSE(m.look().hideParticles);
}

TEST(VelmorMorphTest, InstantShowsAtOnceWithoutASquash) {
    Morphing r;
    r.m.go(VelmorForm::Flame, true);
    r.step();
    const MLayer* l = r.layer(VelmorForm::Flame);
    ASSERT_NE(l, nullptr);
    EXPECT_NEAR(l->w, 1, 1e-9);
    EXPECT_NEAR(l->cw, 1, 1e-9);
    EXPECT_EQ(r.m.anticipation(), 9);  // the first frame has no step: no squash ever starts
    EXPECT_EQ(r.m.data().points.size(), 112u);
    ASSERT_EQ(r.m.data().layers.size(), 1u);
    EXPECT_EQ(r.m.data().layers[0].form, VelmorForm::Flame);
}

TEST(VelmorMorphTest, EnteringWaitsWhileTheDropSquashesThenBendsBottomFirst) {
    Morphing r;
    r.run(1);
    r.m.go(VelmorForm::Flame, false);
    for (int i = 0; i < 4; ++i) {
        r.step(0.02);
        EXPECT_EQ(r.layer(VelmorForm::Flame)->w, 0) << i;  // 0.08 s of delay
    }
    // At 0.08 s the squash peaks at 0.08: the bent outline is 8 % lower than the drop's.
    const double top = r.m.data().points[0].y;
    EXPECT_LT(std::abs(88 - top) / std::abs(88 - r.f.points[0].y), 1);
    r.run(2);
    EXPECT_GT(r.layer(VelmorForm::Flame)->cw, 0.9);
    // The flame stands taller than the drop.
    EXPECT_LT(r.m.data().points[0].y, 30);
}

TEST(VelmorMorphTest, CrossFadeSharesTheWeightAndTheOldLayerDies) {
    Morphing r;
    r.m.go(VelmorForm::Flame, false);
    r.run(2);
    r.m.go(VelmorForm::Water, false);
    bool both = false;
    for (int i = 0; i < 600 && r.m.layerCount() > 1; ++i) {
        r.step();
        if (r.m.layerCount() == 2) {
            both = true;
            double sum = 0, top = 0;
            for (const auto& l : r.m.layers()) {
                sum += std::max(l->ew, 0.0);
                top = std::max(top, l->w);
            }
            EXPECT_LE(sum, std::max(top, 1.0) + 1e-9);
        }
    }
    EXPECT_TRUE(both);
    EXPECT_EQ(r.m.layerCount(), 1u);
    EXPECT_EQ(r.layer(VelmorForm::Water)->f, VelmorForm::Water);
}

TEST(VelmorMorphTest, ALetterIsHeldWhileItsCardIsOutButNotLongerThanItsHold) {
    Morphing r;
    r.m.go(VelmorForm::Letter, false);
    r.run(1.6);  // the card is out
    ASSERT_GT(r.layer(VelmorForm::Letter)->st.card0.value_or(0), 0.02);
    const double w = r.layer(VelmorForm::Letter)->w;
    r.m.go(VelmorForm::Rest, false);
    r.run(0.3);
    EXPECT_NEAR(r.layer(VelmorForm::Letter)->w, w, 1e-12);  // frozen
    r.run(0.3);
    EXPECT_LT(r.layer(VelmorForm::Letter)->w, w);
}

TEST(VelmorMorphTest, LongStepsAreCutAndBadStepsCountAsNothing) {
    Morphing r;
    r.m.go(VelmorForm::Cloud, false);
    r.step(0.01);
    const double before = r.m.engineTime();
    r.step(1.0);
    EXPECT_NEAR(r.m.engineTime() - before, 0.05, 1e-12);
    r.m.frame(NAN, 30, 80, r.f);
    r.m.frame(r.t - 5, 30, 80, r.f);
    EXPECT_NEAR(r.m.engineTime() - before, 0.05, 1e-12);
}

TEST(VelmorMorphTest, ReducedMotionHasNoSquashNoPuffsAndCalmSprings) {
    Morphing r;
    r.m.reduceMotion = true;
    r.m.go(VelmorForm::Steam, false);
    r.run(3);
    EXPECT_TRUE(r.m.puffs().empty());
    EXPECT_TRUE(r.layer(VelmorForm::Steam)->st.domes.empty());
    // Critically damped: no overshoot.
    EXPECT_LE(r.layer(VelmorForm::Steam)->w, 1 + 1e-9);
}

TEST(VelmorMorphTest, ColoursComeBackOverThreeSecondsAfterTheLastLayerDies) {
    Morphing r;
    r.m.go(VelmorForm::Alert, false);
    r.run(2);
    r.m.go(VelmorForm::Rest, false);
    for (int i = 0; i < 600 && r.m.layerCount() > 0; ++i) r.step();
    ASSERT_EQ(r.m.layerCount(), 0u);
    EXPECT_EQ(r.f.col, AV::ink);  // the drop's base colours at the moment of death
    EXPECT_EQ(r.m.look().dotsK, 0);
    EXPECT_TRUE(r.m.look().hideParticles);
    r.run(3.05);
    EXPECT_EQ(r.m.look().lightK, 1);
    EXPECT_EQ(r.m.look().dotsK, 1);
    EXPECT_FALSE(r.m.look().hideParticles);
    EXPECT_TRUE(r.m.data().points.empty());
}

TEST(VelmorMorphTest, RevealMaskSweepsPastTheBody) {
    std::map<VelmorForm, VelmorMorph::Reveal> fr;
    // Flame reveals downwards: the centre sits above the body.
    const MMask at0 = VelmorMorph::front(VelmorForm::Flame, 0, 20, 20, 80, 88, &fr);
    const MMask at1 = VelmorMorph::front(VelmorForm::Flame, 1, 20, 20, 80, 88, &fr);
    const double H = 68;
    EXPECT_DOUBLE_EQ(at0.cy, 20 - 0.6 * H);
    EXPECT_LT(at0.s1 * at0.r, 0.6 * H);  // the soft edge just short of the near side
    EXPECT_GT(at1.s0 * at1.r, 1.6 * H);  // and just past the far side
    EXPECT_DOUBLE_EQ(fr[VelmorForm::Flame].e, 0.34 * H);
    const MMask none = VelmorMorph::front(VelmorForm::Rest, 0.5, 0, 0, 1, 1);
    EXPECT_EQ(none.r, 1);
    EXPECT_EQ(none.s1, 0);
}

TEST(VelmorMorphTest, FinishAtFullWeightTakesTheFormsLookAndFace) {
    Morphing r;
    r.m.go(VelmorForm::Flame, true);
    r.run(0.5);
    const VelmorMorphLook& look = r.m.look();
    EXPECT_TRUE(look.hideFace);
    EXPECT_TRUE(look.hideParticles);
    EXPECT_EQ(look.lightK, 0);
    EXPECT_NEAR(look.shineK, 0, 1e-9);  // no weight left to the drop
    ASSERT_TRUE(look.glow && look.rim);
    EXPECT_EQ(look.glow->hex, "#ff6a1a");
    EXPECT_NEAR(look.rim->k, 0.45, 1e-9);
    EXPECT_EQ(r.f.col, AV::ink);
    EXPECT_EQ(r.m.faceForm(), VelmorForm::Flame);
    EXPECT_EQ(r.m.currentFace().mc, 0);
    ASSERT_EQ(r.m.data().face.size(), 3u);  // two eyes, then the mouth
    EXPECT_FALSE(r.m.data().hl);            // flame has no gloss
}

TEST(VelmorMorphTest, MouthShapesFollowTheFace) {
    // Wax: an open oval of radii 2.38 and 1, or 3.094 and 1.3 when small.
    for (auto [size, rx, ry] : {std::tuple{80.0, 2.38, 1.0}, std::tuple{40.0, 3.094, 1.3}}) {
        VelmorMorph m(drop(size));
        VelmorFrame f;
        double t = 1;
        m.go(VelmorForm::Wax, true);
        for (int i = 0; i < 30; ++i) m.frame(t += 1.0 / 60, 30, size, f);
        ASSERT_EQ(m.data().face.size(), 3u);
        const auto* oval = std::get_if<MPrim::Ellipse>(&m.data().face[2].geo);
        ASSERT_NE(oval, nullptr) << size;
        EXPECT_NEAR(oval->rx, rx, 1e-9);
        EXPECT_NEAR(oval->ry, ry, 1e-9);
    }
    // Steam: a frown, its ends 0.84 below the mouth line and its control 1.4 m above it.
    Morphing r;
    r.m.go(VelmorForm::Steam, true);
    r.run(0.5);
    const auto* cmds = std::get_if<std::vector<MCmd>>(&r.m.data().face[2].geo);
    ASSERT_NE(cmds, nullptr);
    ASSERT_EQ(cmds->size(), 2u);
    const double end = (*cmds)[0].v[1];
    const double control = (*cmds)[1].v[1];
    EXPECT_GT(control, 0);
    EXPECT_LT(control, end - 0.84);
    EXPECT_TRUE(r.m.data().hl.has_value());  // steam has gloss
}

// Forms chosen at random every one to three frames with reduced motion toggling: at most one layer
// per form, at most 40 puffs, bounded sand, every number finite.
TEST(VelmorMorphTest, RandomRunStaysBoundedAndFinite) {
    for (double size : {80.0, 40.0}) {
        VelmorMorph m(drop(size, 11));
        VelmorFrame f;
        std::mt19937 rng(3);
        std::uniform_int_distribution<int> form(0, 8);
        std::uniform_int_distribution<int> gap(1, 3);
        double t = 10;
        int next = 0;
        for (int i = 0; i < 8000; ++i) {
            if (i == next) {
                const auto target = VelmorForm(form(rng));
                if (target != m.form()) m.go(target, false);
                next = i + gap(rng);
            }
            if (i % 500 == 0) m.reduceMotion = !m.reduceMotion;
            m.frame(t += 1.0 / 60, 30, size, f);
            std::set<VelmorForm> seen;
            for (const auto& l : m.layers()) {
                ASSERT_TRUE(seen.insert(l->f).second);
                ASSERT_LE(l->st.gr.size(), 200u);
                ASSERT_TRUE(std::isfinite(l->w) && std::isfinite(l->v));
            }
            ASSERT_LE(m.puffs().size(), 40u);
            for (const VelmorPoint& p : m.data().points)
                ASSERT_TRUE(std::isfinite(p.x) && std::isfinite(p.y)) << i;
            for (const MPrim& p : m.data().vapour) ASSERT_TRUE(std::isfinite(p.opacity));
            for (const auto& piece : m.data().pieces) {
                for (const VelmorPoint& p : piece) ASSERT_TRUE(std::isfinite(p.x) && std::isfinite(p.y));
            }
        }
    }
}

TEST(VelmorMorphTest, SeededCharactersMorphAlike) {
    Morphing a, b;
    for (Morphing* r : {&a, &b}) {
        r->m.go(VelmorForm::Steam, false);
        r->run(1.5);
        r->m.go(VelmorForm::Hourglass, false);
        r->run(3);
    }
    EXPECT_EQ(a.m.data().points, b.m.data().points);
    EXPECT_EQ(a.m.puffs().size(), b.m.puffs().size());
    EXPECT_EQ(a.layer(VelmorForm::Hourglass)->st.gr.size(), b.layer(VelmorForm::Hourglass)->st.gr.size());
}

}  // namespace
}  // namespace velmor
