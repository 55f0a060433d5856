// Seeded morph frames against stored records: every primitive of each form entering, showing,
// leaving and cross-fading into another, with the number of random draws each frame takes.
// VELMOR_WRITE_GOLDEN=1 rewrites the stored records.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <nlohmann/json.hpp>

#include "Velmor/character/MorphTable.h"
#include "Velmor/character/VelmorMorph.h"
#include "VelmorBuildPaths.h"
#include "tests/support/GoldenFrames.h"

namespace velmor {
namespace {

using nlohmann::json;

constexpr double kStep = 1.0 / 60;
const char* kGolden = VELMOR_TEST_DATA_DIR "/character/morph-frames.json";

// Each draw of the seeded source adds this constant to its state.
constexpr std::uint32_t kDrawStep = 0x6D2B79F5u;
// Solves for the number that times the step gives 1 modulo 2^32, which exists because the step is
// odd. An odd number is its own inverse in the lowest 3 bits, and each round doubles the correct
// bits: 6, 12, 24, 48. Four rounds would cover 32 bits; the fifth changes nothing.
std::uint32_t inverseOfDrawStep() {
    std::uint32_t x = kDrawStep;  // Newton's iteration for the inverse modulo 2^32
    for (int i = 0; i < 5; ++i) x *= 2 - kDrawStep * x;
    return x;
}
// The state moves by a fixed step per draw, so the difference times the step's inverse is the
// number of draws. Unsigned subtraction keeps this right when the state wraps between the two
// readings. It holds for a seeded source only.
std::uint32_t drawsBetween(std::uint32_t before, std::uint32_t after) {
    return (after - before) * inverseOfDrawStep();
}

// The three outcomes stay distinct in the records: null for no paint, a string for a plain colour,
// and a pair of enum numbers for a gradient.
json paint(const std::optional<MPrim::Paint>& p) {
    if (!p) return nullptr;
    if (const auto* hex = std::get_if<std::string>(&*p)) return *hex;
    const MGrad& g = std::get<MGrad>(*p);
    return {static_cast<int>(g.kind), static_cast<int>(g.form)};
}

// An empty path is stored as an empty array, so it cannot be confused with "body", which stands
// for the remaining geometry alternative.
json prim(const MPrim& p) {
    json geo;
    if (const auto* cmds = std::get_if<std::vector<MCmd>>(&p.geo)) {
        geo = json::array();
        for (const MCmd& c : *cmds) {
            // The braces make a one-element array, not a bare number, so the command's values can
            // be appended to it.
            json cmd = {static_cast<int>(c.kind)};
            for (double v : c.v) cmd.push_back(v);
            geo.push_back(cmd);
        }
    } else if (const auto* e = std::get_if<MPrim::Ellipse>(&p.geo)) {
        geo = {e->cx, e->cy, e->rx, e->ry};
    } else {
        geo = "body";
    }
    return {{"geo", geo},        {"fill", paint(p.fill)}, {"stroke", paint(p.stroke)}, {"sw", p.sw},
            {"cap", p.capRound}, {"join", p.joinRound},   {"op", p.opacity},           {"blur", p.blur}};
}

json prims(const std::vector<MPrim>& list) {
    json out = json::array();
    for (const MPrim& p : list) out.push_back(prim(p));
    return out;
}

// The draw count is passed in because it comes from comparing the random state around the frame
// call. Optional parts such as the turn, gloss, glow, rim and shadow are written only when
// present, so one appearing or vanishing changes the record's keys.
json record(const VelmorMorph& m, std::uint32_t draws) {
    const MData& d = m.data();
    json j;
    j["draws"] = draws;
    j["form"] = std::string(rawValue(m.form()));
    j["points"] = json::array();
    // Every eighth point: 14 of an outline of 112.
    for (std::size_t i = 0; i < d.points.size(); i += 8)
        j["points"].push_back({d.points[i].x, d.points[i].y});
    j["layers"] = json::array();
    for (const MLayerOut& l : d.layers) {
        json lj = {{"form", std::string(rawValue(l.form))},
                   {"p", l.p},
                   {"skin", {l.skinShown, l.skinOpacity}},
                   {"mask", {l.mask.cx, l.mask.cy, l.mask.r, l.mask.s0, l.mask.s1}},
                   {"op", {l.detOpacity, l.frontOpacity, l.backOpacity}},
                   {"det", prims(l.det)},
                   {"front", prims(l.front)},
                   {"back", prims(l.back)}};
        if (l.detTurn) lj["turn"] = {l.detTurn->deg, l.detTurn->cx, l.detTurn->cy, l.detTurn->opacity};
        j["layers"].push_back(lj);
    }
    j["skinX"] = prims(d.skinX);
    if (d.hl) j["hl"] = prim(*d.hl);
    j["pieces"] = json::array();
    for (const auto& piece : d.pieces) {
        json pj = json::array();
        for (const VelmorPoint& p : piece) pj.push_back({p.x, p.y});
        j["pieces"].push_back(pj);
    }
    j["face"] = prims(d.face);
    j["vapour"] = prims(d.vapour);
    j["vapourBlur"] = d.vapourBlur;
    const VelmorMorphLook& look = m.look();
    j["look"] = {look.bodyOpacity, look.shineK, look.dotsK, look.hideParticles, look.lightK, look.hideFace};
    if (look.glow) j["glow"] = {look.glow->hex, look.glow->opacity};
    if (look.rim) j["rim"] = {look.rim->hex, look.rim->k};
    if (look.shadow) j["shadow"] = {look.shadow->cx, look.shadow->rx, look.shadow->kC, look.shadow->kS};
    return j;
}

// A form to ask for at `at` seconds; lists must ascend in time, since the loop looks only at the
// next entry.
struct Go {
    double at;
    VelmorForm form;
};

// Frames at 60 fps; a record at each of `at` (seconds), the draws of every frame in one list.
json scenario(std::vector<Go> goes, std::vector<double> at, double until, double size = 80) {
    VelmorMorph m(std::make_unique<VelmorCharacter>(VelmorMood::Liquid, size, VelmorTheme::Dark,
                                                    VelmorRandom{11, false}));
    VelmorFrame f;
    json records = json::array();
    json draws = json::array();
    std::size_t nextGo = 0, nextAt = 0;
    const int frames = static_cast<int>(std::lround(until / kStep));
    for (int i = 0; i <= frames; ++i) {
        const double t = i * kStep;
        // Requests due now are made before the random state is read, so the count below covers the
        // frame call alone.
        while (nextGo < goes.size() && goes[nextGo].at <= t + 1e-9) {
            m.go(goes[nextGo].form, false);
            ++nextGo;
        }
        const std::uint32_t before = m.base().randomSource().a;
        // The clock handed to the morph starts at 10 s, while the script's times and the recorded
        // `t` start at 0.
        m.frame(10 + t, 30, size, f);
        const std::uint32_t n = drawsBetween(before, m.base().randomSource().a);
        // Kept for every frame, recorded or not, so a change in random use shows up at the frame
        // where it begins.
        draws.push_back(n);
        // Takes at most one record per frame, at the first frame that reaches the time. The times
        // must ascend, and two falling on the same frame would push the second to the next.
        if (nextAt < at.size() && at[nextAt] <= t + 1e-9) {
            records.push_back({{"t", t}, {"frame", record(m, n)}});
            ++nextAt;
        }
    }
    return {{"records", records}, {"draws", draws}};
}

json allScenarios() {
    json j;
    // Entering (squash, bend), showing, and leaving for rest.
    for (VelmorForm form : morph::kMorphForms) {
        // Asked for at 0.5 s, the form is recorded 0.25, 0.75 and 2.5 s into its stay, then 0.5
        // and 2 s after rest is requested.
        j[std::string(rawValue(form))] =
            scenario({{0.5, form}, {3.5, VelmorForm::Rest}}, {0.75, 1.25, 3.0, 4.0, 5.5}, 6);
    }
    // Water is requested while Flame is showing; the records fall 0.2, 0.7 and 1.5 s after that
    // switch.
    j["flame-water"] = scenario({{0, VelmorForm::Flame}, {2, VelmorForm::Water}}, {2.2, 2.7, 3.5}, 3.5);
    j["small-hourglass"] = scenario({{0, VelmorForm::Hourglass}}, {1, 2.5}, 2.5, 36);
    return j;
}

TEST(MorphGoldenTest, FramesMatchStoredRecords) {
    const json now = allScenarios();
    // Writing mode skips the comparison, since the records would only be checked against
    // themselves.
    if (test::writingGolden()) {
        ASSERT_TRUE(test::writeGoldenRecords(kGolden, now));
        GTEST_SKIP() << "rewrote " << kGolden;
    }
    std::ifstream in(kGolden);
    ASSERT_TRUE(in.good()) << kGolden;
    const json stored = json::parse(in);
    // Going scenario by scenario puts the name into each failure.
    for (const auto& [name, want] : stored.items()) {
        // Must come before the lookup: indexing a const JSON object with an absent key is
        // undefined.
        ASSERT_TRUE(now.contains(name)) << name;
        EXPECT_EQ(test::goldenDifference(want, now[name], name), "");
    }
    // The loop visits stored names only; the count catches a new scenario that has no record yet.
    EXPECT_EQ(stored.size(), now.size());
}

// Checks the counter itself against a known number of draws, as the golden records rely on it.
TEST(MorphGoldenTest, DrawCountingReadsTheSeededSource) {
    VelmorRandom r{5, false};
    const std::uint32_t before = r.a;
    for (int i = 0; i < 37; ++i) (void)r.next();
    EXPECT_EQ(drawsBetween(before, r.a), 37u);
}

// Numbers worked out by hand from the frame finish's rules, on every form fully shown in the dark
// theme: the rim, shine and dots share the rest weight; the shadow keeps the box's width unless a
// cloud floats; the gloss is white, blurred by 1.2 and at most 0.34 strong; the drop's colours are
// the morph palette; the outline has 112 points.
TEST(MorphGoldenTest, FinishedFramesKeepTheHandWorkedRules) {
    for (VelmorForm form : morph::kMorphForms) {
        SCOPED_TRACE(std::string(rawValue(form)));
        // A new morph for each form, so nothing carries over from the one before.
        VelmorMorph m(std::make_unique<VelmorCharacter>(VelmorMood::Liquid, 80, VelmorTheme::Dark,
                                                        VelmorRandom{11, false}));
        VelmorFrame f;
        m.go(form, false);
        // 180 frames are three seconds, with the form requested before the first of them.
        for (int i = 0; i < 180; ++i) m.frame(10 + i * kStep, 30, 80, f);
        const VelmorMorphLook& look = m.look();
        const MData& d = m.data();
        ASSERT_EQ(d.points.size(), 112u);
        // Asserted, not expected, because the next line dereferences it.
        ASSERT_TRUE(look.rim);
        // For example, a rim of 0.725 gives w = 0.5, and the shine and dots must then both be
        // 0.125. A rim of 0.45 means no rest weight and 1 means full rest.
        const double w = (look.rim->k - 0.45) / 0.55;  // the rest weight, from rim.k = 0.45(1 − w) + w
        EXPECT_GE(w, -1e-9);
        EXPECT_LE(w, 1 + 1e-9);
        EXPECT_NEAR(look.shineK, w * w * w, 1e-9);
        EXPECT_NEAR(look.dotsK, w * w * w, 1e-9);
        EXPECT_EQ(look.lightK, 0);
        EXPECT_TRUE(look.hideParticles);
        EXPECT_TRUE(look.hideFace);
        ASSERT_TRUE(look.shadow);
        EXPECT_NEAR(look.shadow->kS, w, 1e-9);
        // The box is measured again from the outline, so the shadow is checked against the points
        // and not against a stored box.
        double x0 = 1e9, x1 = -1e9;
        for (const VelmorPoint& p : d.points) {
            x0 = std::min(x0, p.x);
            x1 = std::max(x1, p.x);
        }
        EXPECT_NEAR(look.shadow->cx, (x0 + x1) / 2, 1e-9);
        if (form != VelmorForm::Cloud) {
            EXPECT_EQ(look.shadow->kC, 1);
            // An outline 60 wide gives a radius of 21.6; the floor of 1 takes over below a width
            // of about 2.8.
            EXPECT_NEAR(look.shadow->rx, std::max(0.36 * (x1 - x0), 1.0), 1e-9);
        } else {
            // For a cloud only the range of this factor is checked, and the radius is left out,
            // because floating may alter both.
            EXPECT_LE(look.shadow->kC, 1);
            EXPECT_GE(look.shadow->kC, 0.4);
        }
        // The palette is read from the frame passed to the morph, not from its own data.
        EXPECT_EQ(f.col[0], "#34416c");
        EXPECT_EQ(f.col[1], "#171d34");
        EXPECT_EQ(f.col[2], "#0a0d19");
        // The gloss is optional, so a form without one passes here.
        if (d.hl) {
            EXPECT_EQ(std::get<std::string>(*d.hl->fill), "#ffffff");
            EXPECT_EQ(d.hl->blur, 1.2);
            EXPECT_LE(d.hl->opacity, 0.34);
            EXPECT_FALSE(d.hl->stroke);
        }
    }
}

}  // namespace
}  // namespace velmor
