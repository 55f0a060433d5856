#pragma once
// The shape builders of the eight forms. Water, steam and letter are built from the drop's outline
// or the outline angles; flame, cloud, wax, alert and hourglass trace a field (negative inside)
// with the engine's March. Pure functions of the layer state, the shape clock T and the outline,
// except the hourglass outline, traced once per size class into the engine's cache.
//
// The outline handed in holds 112 points; a shorter one gives the form's shape without bending
// (the caller skips the morph for such a frame).

#include <array>
#include <limits>
#include <optional>
#include <span>
#include <vector>

#include "Velmor/character/MLayer.h"
#include "Velmor/character/March.h"
#include "Velmor/character/Shape.h"

namespace velmor::morph {

using Outline = std::span<const VelmorPoint>;
// The hourglass outline per size class: 0 normal, 1 small.
using HourglassCache = std::array<std::optional<std::vector<VelmorPoint>>, 2>;

struct ShapeContext {
    March& march;
    bool small = false;
    HourglassCache& hourglass;
};

// The field helpers the shapes and draws share.
double smin(double a, double b, double k);
double smax(double a, double b, double k);
// A circle of r1 at the base (bx, by) joined to one of r2 at distance h along an axis leaning
// theta to the right of straight up.
double cone(double x, double y, double bx, double by, double r1, double r2, double h, double theta);
// The same cone with its per-shape terms worked out once, for fields sampled on a grid.
struct Cone {
    Cone(double bx, double by, double r1, double r2, double h, double theta);
    double operator()(double x, double y) const;
    double bx, by, r1, r2, h, s, c, a, b;
};
// The flame's sideways lick: its terms depend on y alone, so one grid row works them out once.
struct FlameLick {
    double k, t, sway;
    double lastY = std::numeric_limits<double>::quiet_NaN();
    double shift = 0;
    double shift2 = 0;
    double operator()(double x, double y);
};
double noise(double a);

// The first loop resampled to 112 points from the bottom point nearest `anchor`, with the further
// loops of area above 2; none when nothing was traced.
struct Traced {
    Traced() = default;
    Traced(Traced&&) = default;
    Traced& operator=(Traced&&) = default;
    // Hands the lists a caller did not take back to the thread's MPool.
    ~Traced();

    std::vector<VelmorPoint> pts;
    std::vector<std::vector<VelmorPoint>> extra;
};
template <typename Field>
std::optional<Traced> traced(March& march, Field&& field, std::array<double, 4> box, double step,
                             double anchor);

Shape shapeFlame(const MLayer& layer, double T, Outline outline, ShapeContext& ctx);
Shape shapeWater(const MLayer& layer, double T, Outline outline);
Shape shapeCloud(double T, Outline outline, ShapeContext& ctx);
Shape shapeSteam(const MLayer& layer, double T, bool small);
Shape shapeWax(const MLayer& layer, Outline outline, ShapeContext& ctx);
Shape shapeLetter(const MLayer& layer, double T);
Shape shapeAlert(const MLayer& layer, Outline outline, ShapeContext& ctx);
Shape shapeHourglass(const MLayer& layer, Outline outline, ShapeContext& ctx);
// The builder of the layer's form; rest gives the outline with the face at (50, 62.6).
Shape shapeOf(const MLayer& layer, double T, Outline outline, ShapeContext& ctx);

}  // namespace velmor::morph

#include "Velmor/character/MPool.h"
#include "Velmor/character/MorphPaths.h"

namespace velmor::morph {

template <typename Field>
std::optional<Traced> traced(March& march, Field&& field, std::array<double, 4> box, double step,
                             double anchor) {
    thread_local std::vector<Loop> loops;
    march.runInto(field, box[0], box[1], box[2], box[3], step, loops);
    if (loops.empty()) return std::nullopt;
    MPool& pool = MPool::local();
    Traced out;
    out.pts = pool.points(0);
    resampleInto(loops[0].pts, anchor, out.pts);
    for (std::size_t i = 1; i < loops.size(); ++i) {
        if (loops[i].area <= 2) continue;
        if (out.extra.empty()) out.extra = pool.pieces();
        out.extra.push_back(pool.points(0));
        out.extra.back().assign(loops[i].pts.begin(), loops[i].pts.end());
    }
    return out;
}

}  // namespace velmor::morph
