/*
 * Builds path commands from point lists and resamples closed outlines to kOutline evenly spaced
 * points. The three command builders take their vector from the local MPool and return it empty
 * when there are too few points. Resampling gives outlines a common point count and a common
 * starting place, so points with the same index correspond.
 */
#include "Velmor/character/MorphPaths.h"

#include <algorithm>
#include <cmath>

#include "Velmor/character/MPool.h"
#include "Velmor/character/MorphTable.h"

namespace velmor::morph {

namespace {
VelmorPoint add(VelmorPoint a, VelmorPoint b) {
    return {a.x + b.x, a.y + b.y};
}
VelmorPoint sub(VelmorPoint a, VelmorPoint b) {
    return {a.x - b.x, a.y - b.y};
}
VelmorPoint scale(VelmorPoint a, double k) {
    return {a.x * k, a.y * k};
}
}  // namespace

// Treats the points as a closed loop and turns each Catmull-Rom span into a cubic curve. The
// control points lie one sixth of the neighbours' chord from each end, so the curve passes through
// the input points without corners at the joins.
std::vector<MCmd> smoothCmds(std::span<const VelmorPoint> pts) {
    const std::size_t n = pts.size();
    std::vector<MCmd> out = MPool::local().cmds();
    if (n < 3) return out;
    out.reserve(n + 2);
    out.push_back(MCmd::m(pts[0]));
    for (std::size_t i = 0; i < n; ++i) {
        const VelmorPoint p0 = pts[(i + n - 1) % n];
        const VelmorPoint p1 = pts[i];
        const VelmorPoint p2 = pts[(i + 1) % n];
        const VelmorPoint p3 = pts[(i + 2) % n];
        out.push_back(
            MCmd::c(add(p1, scale(sub(p2, p0), 1.0 / 6)), sub(p2, scale(sub(p3, p1), 1.0 / 6)), p2));
    }
    out.push_back(MCmd::z());
    return out;
}

std::vector<MCmd> openSmoothCmds(std::span<const VelmorPoint> pts) {
    const std::size_t n = pts.size();
    std::vector<MCmd> out = MPool::local().cmds();
    if (n < 2) return out;
    out.reserve(n + 2);
    out.push_back(MCmd::m(pts[0]));
    for (std::size_t k = 1; k < n; ++k) {
        // Each curve ends midway between two points and bends towards the earlier one, so inner
        // points are approached but not reached. The line after the loop reaches the last point.
        out.push_back(MCmd::q(pts[k - 1], scale(add(pts[k - 1], pts[k]), 0.5)));
    }
    out.push_back(MCmd::l(pts[n - 1]));
    out.push_back(MCmd::z());
    return out;
}

std::vector<MCmd> polyCmds(std::span<const VelmorPoint> pts) {
    std::vector<MCmd> out = MPool::local().cmds();
    if (pts.empty()) return out;
    out.reserve(pts.size() + 1);
    out.push_back(MCmd::m(pts[0]));
    for (std::size_t k = 1; k < pts.size(); ++k) out.push_back(MCmd::l(pts[k]));
    out.push_back(MCmd::z());
    return out;
}

std::vector<VelmorPoint> resample(std::span<const VelmorPoint> pts, double x) {
    std::vector<VelmorPoint> out;
    resampleInto(pts, x, out);
    return out;
}

// pts must not view out, which is resized and overwritten while pts is still being read. A single
// point fills the whole result.
void resampleInto(std::span<const VelmorPoint> pts, double x, std::vector<VelmorPoint>& out) {
    out.resize(kOutline);
    const std::size_t n = pts.size();
    if (n < 2) {
        std::fill(out.begin(), out.end(), n ? pts[0] : VelmorPoint{});
        return;
    }
    double maxY = -1e9;
    for (const VelmorPoint& p : pts) maxY = std::max(maxY, p.y);
    // The walk starts at the point nearest x among those within 2.5 of the lowest edge; on a tie
    // the earlier one wins.
    std::size_t a = 0;
    double best = INFINITY;
    for (std::size_t i = 0; i < n; ++i) {
        if (pts[i].y > maxY - 2.5 && std::abs(pts[i].x - x) < best) {
            best = std::abs(pts[i].x - x);
            a = i;
        }
    }
    // Cumulative lengths walked from a, in storage kept between calls.
    thread_local std::vector<double> c;
    c.resize(n + 1);
    c[0] = 0;
    for (std::size_t j = 0; j < n; ++j) {
        const VelmorPoint d = sub(pts[(a + j + 1) % n], pts[(a + j) % n]);
        c[j + 1] = c[j] + std::hypot(d.x, d.y);
    }
    const double total = c[n];
    // s only grows, so g never steps back and one pass is enough. With lengths 0, 3, 7 and s = 5,
    // g is 1 and t is 0.5.
    std::size_t g = 0;
    for (std::size_t j = 0; j < kOutline; ++j) {
        const double s = double(j) * total / double(kOutline);
        while (g < n - 1 && s > c[g + 1]) ++g;
        const double t = (s - c[g]) / std::max(c[g + 1] - c[g], 1e-6);
        const VelmorPoint p = pts[(a + g) % n];
        const VelmorPoint q = pts[(a + g + 1) % n];
        // The start point lands at index kOutline / 2, which puts index 0 half the perimeter away.
        out[(j + kOutline / 2) % kOutline] = add(p, scale(sub(q, p), t));
    }
}

}  // namespace velmor::morph
