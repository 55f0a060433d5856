// Seeded frames at fixed times, per mood at both sizes and across mood changes, against stored records; the
// same inputs give the same frames on every run; an hour of frames with bad clocks stays bounded.
// VELMOR_WRITE_GOLDEN=1 rewrites the stored records.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <nlohmann/json.hpp>

#include "Velmor/character/VelmorCharacter.h"
#include "VelmorBuildPaths.h"
#include "tests/support/GoldenFrames.h"

namespace velmor {
namespace {

using nlohmann::json;

// The scripted scenarios multiply this by the frame number, while the hour-long walk adds it up.
constexpr double kStep = 1.0 / 60;
const char* kGolden = VELMOR_TEST_DATA_DIR "/character/frames.json";

// Flattens a frame into JSON arrays whose entries have no names, so moving or inserting a value
// shifts the ones after it and calls for rewritten records. The outline is sampled at fixed
// indices up to 49 and therefore needs at least 50 points.
json record(const VelmorFrame& f) {
    json j;
    j["box"] = {f.box.x0, f.box.y0, f.box.x1, f.box.y1};
    j["bc"] = {f.bc.x, f.bc.y};
    j["sc"] = f.sc;
    j["col"] = {f.col[0], f.col[1], f.col[2]};
    j["tint"] = f.tint;
    j["tinted"] = f.tinted;
    j["hc"] = {f.hc.x, f.hc.y};
    j["n"] = {f.n.x, f.n.y};
    j["rotd"] = f.rotd;
    j["shO"] = f.shO;
    j["face"] = {f.fp.x, f.fp.y, f.fx, f.fy, f.ex, f.bl};
    j["eyes"] = std::string(rawValue(f.eyes));
    j["mouth"] = std::string(rawValue(f.mouth));
    j["c"] = f.B.c;
    j["points"] = json::array();
    for (int i : {0, 7, 14, 21, 28, 35, 42, 49}) j["points"].push_back({f.points[i].x, f.points[i].y});
    j["dots"] = json::array();
    for (const auto& d : f.dots) j["dots"].push_back({d.x, d.y, d.r, d.vx, d.vy, d.front, d.fill, d.opacity});
    j["particles"] = json::array();
    for (const auto& p : f.particles) {
        // Kind and layer are stored as enum numbers, unlike the eyes and mouth, which go in by
        // name; reordering either enum changes the records.
        j["particles"].push_back({static_cast<int>(p.kind), static_cast<int>(p.layer), p.x, p.y, p.r, p.vx,
                                  p.vy, p.opacity, p.w, p.h, p.rot});
    }
    return j;
}

// A mood to enter once the scenario reaches `at` seconds. A list of these must ascend in time,
// because the loop stops at the first one not yet due.
struct Change {
    double at;
    VelmorMood mood;
};

// Frames at 60 fps from 0 to `until`, the records at every `every` seconds.
json scenario(VelmorMood start, std::vector<Change> changes, double until, double every, double size) {
    // The fixed seed and a new character per call keep scenarios independent of each other and of
    // the order they run in.
    VelmorCharacter c(start, size, VelmorTheme::Dark, VelmorRandom{7, false});
    json out = json::array();
    VelmorFrame f;
    std::size_t next = 0;
    // Rounding guards against a quotient just under a whole number: 6 s gives 360 steps, not 359.
    // The loop includes both ends, so with a record every 0.5 s it yields 13 records.
    const int frames = static_cast<int>(std::lround(until / kStep));
    // Must come out as at least 1, since the loop divides by it; 0.5 s gives 30 frames.
    const int stride = static_cast<int>(std::lround(every / kStep));
    for (int i = 0; i <= frames; ++i) {
        // Multiplied rather than summed, so rounding does not build up. The 1e-9 slack lets a
        // change set for 1 s enter on frame 60 even if the product falls a hair short, and it
        // enters before that frame is computed.
        const double t = i * kStep;
        while (next < changes.size() && changes[next].at <= t + 1e-9) c.enter(changes[next++].mood);
        c.frame(t, f);
        if (i % stride == 0) out.push_back({{"t", t}, {"frame", record(f)}});
    }
    return out;
}

json allScenarios() {
    json j;
    for (VelmorMood m : kAllMoods) {
        j[std::string(rawValue(m))] = scenario(m, {}, 6, 0.5, 80);
        j["small-" + std::string(rawValue(m))] = scenario(m, {}, 6, 0.5, 36);
    }
    // The last two changes are 0.1 s apart, so Done is entered only six frames after Liquid.
    j["changes"] = scenario(VelmorMood::Liquid,
                            {{1, VelmorMood::Thinking},
                             {3, VelmorMood::Done},
                             {5, VelmorMood::Sleep},
                             {8, VelmorMood::Urgent},
                             {9, VelmorMood::Liquid},
                             {9.1, VelmorMood::Done}},
                            11, 0.25, 80);
    return j;
}

TEST(CharacterGoldenTest, FramesMatchStoredRecords) {
    const json now = allScenarios();
    // Rewriting ends in a skip, so a run that compared nothing is not reported as a pass.
    if (test::writingGolden()) {
        ASSERT_TRUE(test::writeGoldenRecords(kGolden, now));
        GTEST_SKIP() << "rewrote " << kGolden;
    }
    std::ifstream in(kGolden);
    ASSERT_TRUE(in.good()) << kGolden;
    EXPECT_EQ(test::goldenDifference(json::parse(in), now), "");
}

TEST(CharacterGoldenTest, SameInputsGiveSameFrames) {
    // Compares the full text with no tolerance; numbers are dumped with enough digits to show a
    // difference in the last bit.
    EXPECT_EQ(allScenarios().dump(), allScenarios().dump());
}

// A deterministic walk over an hour at 60 fps: a mood change every 0.1-5 s, the clock jumping 10 min
// ahead or 1 s back now and then, and now and then a stamp that is not a number.
TEST(CharacterGoldenTest, AnHourOfFramesStaysBounded) {
    VelmorCharacter c(VelmorMood::Liquid, 80, VelmorTheme::Notch, VelmorRandom{3, false});
    // The events draw from their own source, which leaves the character's random sequence
    // undisturbed.
    VelmorRandom script{42, false};
    VelmorFrame f;
    double t = 1000;
    double nextChange = t + 1;
    std::size_t maxParticles = 0, maxImpulses = 0;
    for (int i = 0; i < 60 * 3600; ++i) {
        t += kStep;
        double stamp = t;
        const double r = script.next();
        // One draw picks at most one event per frame. Over 216,000 frames that means about 43
        // jumps ahead, 43 steps back and 22 stamps that are not numbers.
        if (r < 0.0002) {
            t += 600;
            stamp = t;
        } else if (r < 0.0004) {
            // Only the stamp goes back, not `t`, so the next ordinary frame jumps forward again by
            // a second and a step.
            stamp = t - 1;
        } else if (r < 0.0005) {
            stamp = std::nan("");
        }
        if (t >= nextChange) {
            // The draw is below 1, so the index stays within 0 to 4.
            c.enter(kAllMoods[static_cast<std::size_t>(script.next() * 5)]);
            nextChange = t + 0.1 + 4.9 * script.next();
        }
        c.frame(stamp, f);
        maxParticles = std::max(maxParticles, c.particleList().size());
        maxImpulses = std::max(maxImpulses, c.impulses().size());
        bool finite =
            std::isfinite(f.fx) && std::isfinite(f.fy) && std::isfinite(f.hc.x) && std::isfinite(f.rotd);
        for (const VelmorPoint& p : f.points) finite = finite && std::isfinite(p.x) && std::isfinite(p.y);
        for (double v : f.B.c) finite = finite && std::isfinite(v);
        for (const auto& p : f.particles)
            finite = finite && std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.opacity);
        for (const auto& d : f.dots) finite = finite && std::isfinite(d.vx) && std::isfinite(d.vy);
        ASSERT_TRUE(finite) << "frame " << i;
    }
    EXPECT_LE(maxParticles, VelmorCharacter::kMaxParticles);
    EXPECT_LE(maxImpulses, VelmorCharacter::kMaxImpulses);
    // Without any particle seen, the limit above would hold trivially.
    EXPECT_GT(maxParticles, 0u);
    // Once left alone the springs come to rest.
    c.enter(VelmorMood::Urgent);
    // Twenty seconds of even steps, continuing from `t`, which never took on a bad stamp.
    for (int i = 0; i < 60 * 20; ++i) c.frame(t += kStep, f);
    EXPECT_TRUE(c.springsAtRest());
}

}  // namespace
}  // namespace velmor
