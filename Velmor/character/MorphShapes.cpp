/*
 * Builds the target shape of one layer for one frame: shapeOf picks a builder by form, and the
 * builder either moves points along the angle table or hands a distance field to traced.
 * Coordinates grow downward and y = 88 acts as the floor, so heights are measured up from it and
 * squashes leave it in place. Fields are glued from circles and cones with smin and cut with max
 * or smax. When a trace yields nothing, the builder copies the outline it was given, so a Shape
 * still has points. Point lists are borrowed from the thread's MPool, moved from Traced into
 * Shape, and whatever is left in Traced goes back to the pool.
 */
#include "Velmor/character/MorphShapes.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "Velmor/character/AV.h"
#include "Velmor/character/MPool.h"
#include "Velmor/character/MorphMath.h"
#include "Velmor/character/MorphTable.h"

namespace velmor::morph {

namespace {

// The fields' distances: their numbers stay small, so the plain root serves where std::hypot's care
// for overflow costs several times as much, once per grid point.
double len(double x, double y) {
    return std::sqrt(x * x + y * y);
}

}  // namespace

// A list the caller has moved out arrives here empty, so its storage stays with the new owner and
// is not handed back twice. Declaring this destructor would suppress the implicit moves, which is
// why the header defaults them.
Traced::~Traced() {
    MPool& pool = MPool::local();
    pool.give(std::move(pts));
    pool.give(std::move(extra));
}

namespace {

// The outline is a view of the caller's points, so they are copied into a shape that owns its
// list.
Shape fromOutline(Outline outline, VelmorPoint face) {
    Shape s = MPool::local().shape();
    s.pts.assign(outline.begin(), outline.end());
    s.face = face;
    return s;
}

// The flame's heights and sway for a time lag d.
struct Geom {
    // Heights of the middle, left and right tongues, already scaled by k, the lean in radians, and
    // the lagged clock that the matching FlameLick must run on.
    double hM, hL, hR, sway, t;
};

// Adds up the licks of one tongue (0 middle, 1 left, 2 right) as they stood d seconds ago.
double lickSum(const MState& st, std::int64_t i, double d) {
    double sum = 0;
    for (const Lick& l : st.licks) {
        // The negated test also skips a duration that is not a number, and it keeps the division
        // below away from zero.
        if (l.i != i || !(l.dur > 0)) continue;
        // b is the share of the lick's life that has passed. With a lag d it stays at or below 0
        // until the age exceeds d, so an inner layer joins the lick later than the body.
        const double b = (l.age - d) / l.dur;
        if (b > 0 && b < 1) {
            // The lick rises over the first 40% of its life and falls over the other 60%: b = 0.2
            // is half way up, b = 0.7 half way down. Both branches meet at full height at b = 0.4.
            const double e = b < 0.4 ? AV::smoothstep(b / 0.4) : 1 - AV::smoothstep((b - 0.4) / 0.6);
            sum += l.amp * e;
        }
    }
    return sum;
}

// noise stays within 0 to 1, so without licks and with k = 1 the middle tongue is 34 to 40 units
// high. The three heights read the noise at different rates and offsets and so do not rise
// together.
Geom geom(const MState& st, double T, double d, double k) {
    const double t = T - d;
    return {k * (lickSum(st, 0, d) + 34 + 6 * noise(2.3 * t)),
            k * (lickSum(st, 1, d) + 20 + 5 * noise(2.9 * t + 3)),
            k * (lickSum(st, 2, d) + 22 + 5 * noise(2.6 * t + 7)),
            0.07 * std::sin(1.1 * t) + 0.045 * std::sin(2.3 * t + 1), t};
}

// The flicker and lean that every flame field applies to x.

double hourglassProfile(double c) {
    // Half width along the glass, with c = 0 at an end and c = 1 at the waist. It grows from 0.72
    // to 1 at c = 0.33, where the two branches meet, then falls to 0; the caller adds a fixed 4.3
    // so the waist stays open.
    if (c < 0.33) return 0.72 + 0.28 * std::sin(c * (kPi / 2) / 0.33);
    return std::pow(std::cos((c - 0.33) * (kPi / 2) / 0.67), 1.25);
}

}  // namespace

// Minimum with a rounded joint of width k, which must not be zero. Once a and b differ by k or
// more, h is 0 or 1 and the plain minimum comes out. At a = b the result lies k / 4 lower, so k =
// 6 swells the joint by 1.5.
double smin(double a, double b, double k) {
    const double h = clamp01(0.5 + 0.5 * (b - a) / k);
    return b + (a - b) * h - k * h * (1 - h);
}

// The mirror of smin: at a = b the result lies k / 4 higher, which shaves the corner where two
// fields are intersected instead of filling it.
double smax(double a, double b, double k) {
    const double h = clamp01(0.5 + 0.5 * (a - b) / k);
    return b + (a - b) * h + k * h * (1 - h);
}

// theta is in radians and h must not be zero. b is the sine of the side's slope and a its cosine.
// a is declared before b, so it starts at 0 and is worked out in the body once b is known; the max
// keeps the root real when the radii differ by more than h.
Cone::Cone(double bx_, double by_, double r1_, double r2_, double h_, double theta)
    : bx(bx_),
      by(by_),
      r1(r1_),
      r2(r2_),
      h(h_),
      s(std::sin(theta)),
      c(std::cos(theta)),
      a(0),
      b((r1_ - r2_) / h_) {
    a = std::sqrt(std::max(1 - b * b, 0.0));
}

// u runs along the axis from the base, v is the distance from the axis, and q tells which part is
// nearest: base circle, tip circle or slanted side. The parts agree where they meet. For radii 10
// and 2 with h = 20, b is 0.4, and at the tip's centre the side gives 0.4 * 20 - 10 = -2, as the
// tip circle does.
double Cone::operator()(double x, double y) const {
    const double u = (x - bx) * s - (y - by) * c;
    const double v = std::abs((y - by) * s + (x - bx) * c);
    const double q = a * u - b * v;
    if (q < 0) return len(v, u) - r1;
    if (q > a * h) return len(v, u - h) - r2;
    return a * v + b * u - r1;
}

double cone(double x, double y, double bx, double by, double r1, double r2, double h, double theta) {
    return Cone(bx, by, r1, r2, h, theta)(x, y);
}

double FlameLick::operator()(double x, double y) {
    // lastY starts as not a number, which equals nothing, so the first sample works the terms out.
    // Set k, t and sway before sampling: a later change is not seen until y changes.
    if (!(y == lastY)) {
        lastY = y;
        const double u = 70 - y;
        // w is 0 from y = 70 down, 1 at y = 26 and stops at 1.5 from y = 4 up, so the base holds
        // still and the tips swing most. The lower clamp also keeps the fractional power below
        // from a negative base.
        const double w = std::clamp(u / 44, 0.0, 1.5);
        shift = k * std::pow(w, 1.4) *
                (2.6 * std::sin(0.17 * u - 6.2 * t) + 1.1 * std::sin(0.31 * u - 9.3 * t + 1.3));
        shift2 = 16 * sway * w * w;
    }
    // The sample is moved back by the shift, which moves the drawn flame to the right by the same
    // amount.
    return x - shift - shift2;
}

// A smooth, repeatable wander rather than a random one: the same input gives the same value, so a
// lagged layer retraces what the body did. The three weights add up to 0.5, which keeps the sum
// within 0 to 1.
double noise(double a) {
    return clamp01(0.5 + 0.25 * std::sin(a) + 0.15 * std::sin(2.31 * a + 1.7) +
                   0.1 * std::sin(4.17 * a + 0.4));
}

// Traces three nested fields, with the inner one 0.07 and the core 0.11 seconds behind the body,
// so they trail its movement. inner and core stay unset when their trace finds nothing, and
// readers have to test for that.
Shape shapeFlame(const MLayer& layer, double T, Outline outline, ShapeContext& ctx) {
    const double k = ctx.small ? 0.84 : 1.0;
    const double bodyStep = ctx.small ? 1.8 : 1.15;
    const double innerStep = ctx.small ? 2.4 : 1.5;
    const Geom g0 = geom(layer.st, T, 0, k);
    // Terms fixed for the frame are worked out once, not at every sample.
    FlameLick lick0{k, g0.t, g0.sway};
    // The floor of 22.11 keeps the height just above the difference of the radii, 23.5 - 1.4 =
    // 22.1, so the cone keeps a real slanted side. The other cones here have the same margin of
    // 0.01; change a radius and its floor must follow.
    const Cone M0(50, 64.5, 23.5, 1.4, std::max(g0.hM, 22.11), g0.sway / 2);
    const Cone L0(35, 62, 10, 0.5, std::max(g0.hL, 9.51), 0.12 + 0.05 * std::sin(1.7 * g0.t));
    const Cone R0(65, 61.5, 10.5, 0.5, std::max(g0.hR, 10.01), -0.1 + 0.05 * std::sin(1.9 * g0.t + 2));
    auto body = [&](double x, double y) {
        const double xp = lick0(x, y);
        // The max cuts the flame off flat at the floor.
        return std::max(smin(smin(M0(xp, y), L0(xp, y), 6), R0(xp, y), 6), y - 88);
    };
    const Geom g1 = geom(layer.st, T, 0.07, k);
    FlameLick lick1{k, g1.t, g1.sway};
    const Cone M1(50, 67, 14, 1, std::max(0.74 * g1.hM, 13.01), g1.sway / 2);
    const Cone L1(40, 63, 6, 0.8, std::max(0.62 * g1.hL, 5.21), 0.24);
    const Cone R1(60, 62.5, 6.5, 0.8, std::max(0.62 * g1.hR, 5.71), -0.22);
    auto inner = [&](double x, double y) {
        const double xp = lick1(x, y) - 1;
        return smin(smin(M1(xp, y), L1(xp, y), 5), R1(xp, y), 5);
    };
    const Geom g2 = geom(layer.st, T, 0.11, k);
    FlameLick lick2{k, g2.t, g2.sway};
    const Cone C2(50, 63, 7.5, 1.2, std::max(0.46 * g2.hM, 6.31), 0.4 * g2.sway + 0.05);
    auto core = [&](double x, double y) { return C2(lick2(x, y) - 2.2, y); };
    Shape s;  // its points come from the trace
    if (auto t = traced(ctx.march, body, {10, 90, -16, 90}, bodyStep, 50)) {
        s.pts = std::move(t->pts);
    } else {
        s.pts = MPool::local().points(0);
        s.pts.assign(outline.begin(), outline.end());
    }
    if (auto t = traced(ctx.march, inner, {18, 82, -6, 86}, innerStep, 50)) s.inner = std::move(t->pts);
    if (auto t = traced(ctx.march, core, {28, 72, 2, 76}, innerStep, 50)) s.core = std::move(t->pts);
    s.face = {50, 66.5};
    return s;
}

Shape shapeWater(const MLayer& layer, double T, Outline outline) {
    Shape s = MPool::local().shape();
    s.face = {50, 64.6};
    // The loop below reads 112 points by index, so a shorter outline is copied unchanged.
    if (outline.size() < kOutline) {
        s.pts.assign(outline.begin(), outline.end());
        return s;
    }
    // One swing read at three moments: the height follows the width a little late, and the tip
    // later still.
    const double c = std::sin(2.5 * T);
    const double e = std::sin(2.5 * T - 0.35);
    const double l = std::sin(2.5 * T - 0.9);
    double f = 1;
    if (layer.age > 0.3) {
        const double a = layer.age - 0.3;
        // After 0.3 seconds the size rings about 1 and dies away: one second on, the swing is
        // below 0.1%.
        f = 1 + 0.05 * std::exp(-4 * a) * std::cos(13 * a);
    }
    s.pts.resize(kOutline);
    for (std::size_t i = 0; i < kOutline; ++i) {
        const auto [x, y] = outline[i];
        const double th = angles()[i];
        const double sc = 0.012 * std::sin(2 * th + 1.9 * T) + f;
        const double phi = AV::wrapped(th + kPi / 2);
        // Weight of the tip's own lag: 1 at the top and about 0.02 one radian to either side.
        const double u = std::exp(-4 * phi * phi);
        const double xp = 50 + (x - 50) * sc * (1 + 0.024 * c);
        // Heights are scaled from the floor, so points on it do not slide. With e = 1 and the tip
        // term left out, a point 50 above the floor drops to 48.8.
        const double yp = std::min(88 - (88 - (62 + (y - 62) * sc)) * (1 - 0.024 * e - 0.012 * u * l), 88.0);
        s.pts[i] = {xp, yp};
    }
    return s;
}

Shape shapeCloud(double T, Outline outline, ShapeContext& ctx) {
    static constexpr std::array<std::array<double, 3>, 7> kBase = {{{50, 47, 16},
                                                                    {35, 57, 12.5},
                                                                    {65, 55, 13.5},
                                                                    {24, 68, 9.5},
                                                                    {76, 67, 10},
                                                                    {41, 70, 12.5},
                                                                    {59, 70, 12.5}}};
    // The lift, 3 to 9 units, moves the circles, the flat underside and the face together.
    const double L = 6 + 3 * std::sin(1.3 * T);
    Shape s;  // its points come from the trace
    s.C = MPool::local().circles();
    s.C.resize(kBase.size());
    for (std::size_t j = 0; j < kBase.size(); ++j) {
        const double jd = double(j);
        s.C[j] = {kBase[j][0] + 0.9 * std::sin(1.7 * jd + 0.5 * T),
                  kBase[j][1] - L + 0.5 * std::sin(2.3 * jd + 0.6 * T),
                  kBase[j][2] * (1 + 0.04 * std::sin(-0.55 * jd + 1.75 * T))};
    }
    auto field = [&](double x, double y) {
        // The start value is so large that the first smin returns the first circle's distance
        // unchanged. The field reads s.C by reference, so the circles must be filled in before the
        // trace.
        double e = 1e9;
        for (const auto& c : s.C) e = smin(e, len(x - c[0], y - c[1]) - c[2], 3.2);
        return smax(e, y - (80 - L), 3);
    };
    if (auto t = traced(ctx.march, field, {6, 94, 10, 88}, ctx.small ? 1.8 : 1.2, 50)) {
        s.pts = std::move(t->pts);
    } else {
        s.pts = MPool::local().points(0);
        s.pts.assign(outline.begin(), outline.end());
    }
    s.face = {50, 64.5 - L};
    s.lift = L;
    return s;
}

Shape shapeSteam(const MLayer& layer, double T, bool small) {
    const MState& st = layer.st;
    const double R0 = 31.64 * (1 + 0.025 * std::sin(2.2 * T));
    const double jx = st.shake > 0 && !small ? 0.4 * st.shake * std::sin(20 * T) : 0;
    Shape s = MPool::local().shape();
    s.pts.resize(kOutline);
    for (std::size_t i = 0; i < kOutline; ++i) {
        const double th = angles()[i];
        // 1 at the top and 0 over the whole lower half, so the puffs and domes raise the upper
        // edge and leave the base alone.
        const double up = std::max(-std::sin(th), 0.0);
        double rho =
            R0 + 2.2 * std::sin(2 * th + 0.9 * T) + 1.5 * std::sin(3 * th - 1.3 * T + 1) +
            2.5 * up * up *
                (std::abs(std::cos(2.5 * th + 1.4 * T)) + std::abs(std::cos(3.5 * th - 1.9 * T + 1)));
        for (const Dome& d : st.domes) {
            // The wrapped difference lets a dome work across the seam of the angle range. Its
            // height falls to about 37% at 0.3 radians from its centre.
            const double dd = AV::wrapped(th - d.th);
            rho += d.h * up * std::exp(-dd * dd / 0.09);
        }
        const double sn = std::sin(th);
        s.pts[i] = {50 + rho * std::cos(th) + jx, std::min(57 + rho * sn * (sn > 0 ? 0.88 : 1), 88.0)};
    }
    s.face = {50 + jx, 60};
    s.top = s.pts[0];
    return s;
}

Shape shapeWax(const MLayer& layer, Outline outline, ShapeContext& ctx) {
    const MState& st = layer.st;
    const double R0 = ctx.small ? 25.3 : 22;
    const double sg = st.sag;
    const double rx = 32 * (1 + 0.025 * sg);
    const double ry = R0 * (1 - 0.04 * sg);
    // Puts the body's lowest point slightly under the floor (at 89.44 for ry = 22), so the cut at
    // 88 leaves a flat foot.
    const double cy = 89 - 0.98 * ry;
    // The top of the traced box follows the height: for ry = 22 it is 35.6 while the body ends at
    // 45.44, which leaves room above it.
    const double y0 = 84 - 2.2 * ry;
    const std::optional<Run> run = st.run;
    auto field = [&](double x, double y) {
        // Not a true distance, but zero on the ellipse and negative inside, scaled by the smaller
        // radius so that the blends with real distances stay even.
        const double body = std::min(rx, ry) * (len((x - 50) / rx, (y - cy) / ry) - 1);
        // The two cones lie flat, one to each side. A base centre at 85.4 with radius 2.6 touches
        // the floor exactly.
        const double left = cone(x, y, 42, 85.4, 2.6, 0.9, 30, -kPi / 2);
        const double right = cone(x, y, 58, 85.4, 2.6, 0.9, 33, kPi / 2);
        double f = smin(body, smin(left, right, 2), 5);
        // A run of almost no radius is left out, because smin would still swell the edge near it
        // by up to 1.25.
        if (run && run->r > 0.05) f = smin(f, len(x - run->x, y - run->y) - run->r, 5);
        return std::max(f, y - 88);
    };
    Shape s;  // its points come from the trace
    if (auto t = traced(ctx.march, field, {2, 98, y0, 90}, ctx.small ? 1.8 : 1.2, 50)) {
        s.pts = std::move(t->pts);
    } else {
        s.pts = MPool::local().points(0);
        s.pts.assign(outline.begin(), outline.end());
    }
    s.face = {50, 90.5 - 1.08 * ry};
    s.rx = rx;
    s.ry = ry;
    s.cy = cy;
    return s;
}

Shape shapeLetter(const MLayer& layer, double T) {
    const double fl = 0.8 * std::sin(2.1 * T);
    const double rot = 0.02 * std::sin(1.4 * T);
    const double act = layer.st.act;
    const double cr = std::cos(rot);
    const double sr = std::sin(rot);
    Shape s = MPool::local().shape();
    s.pts.resize(kOutline);
    for (std::size_t i = 0; i < kOutline; ++i) {
        const double th = angles()[i];
        // A rounded rectangle, 33 by 21 from its centre: the 16th powers let the larger term
        // decide, so the sides are nearly straight and the corners slightly round.
        const double r = std::pow(
            std::pow(std::abs(std::cos(th)) / 33, 16) + std::pow(std::abs(std::sin(th)) / 21, 16), -1.0 / 16);
        const double x = 50 + r * std::cos(th);
        const double y = std::min(66 + r * std::sin(th), 99.0);
        const double xr = 50 + cr * (x - 50) - sr * (y - 87);
        const double yr = 87 + sr * (x - 50) + cr * (y - 87);
        // act flattens the letter onto the floor while it widens: at 0.5 it is half as high and
        // 1.25 times as wide, at 1 each point lies at y = 88 and the float no longer counts.
        s.pts[i] = {50 + (xr - 50) * (1 + 0.5 * act), 88 - (88 - yr) * (1 - act) - fl * (1 - act)};
    }
    s.face = {50, 70.5 - fl - 3.5 * layer.st.card};
    s.rot = rot;
    s.hw = 33;
    s.hh = 21;
    s.fl = fl;
    s.act = act;
    s.mk = 0.28 * layer.st.card;
    return s;
}

Shape shapeAlert(const MLayer& layer, Outline outline, ShapeContext& ctx) {
    const MState& st = layer.st;
    const double b = (5.8 - 12.5) / 37;
    const double a = std::sqrt(1 - b * b);
    auto bar = [&](double x, double y) {
        // Dividing the height by the beat stretches the bar upward from y = 62, by 8% at beat = 1,
        // while its foot stays where it is.
        const double u = -(y - 62) / (1 + 0.08 * st.beat);
        const double v = std::abs(x - 50);
        const double q = a * u - b * v;
        if (q < 0) return len(v, u) - 5.8;
        if (q > 37 * a) return len(v, u - 37) - 12.5;
        return a * v + b * u - 5.8;
    };
    auto field = [&](double x, double y) {
        if (st.dotR >= 0.2) {
            return smin(bar(x, y), len(x - 50, y - (62 + st.dotY + 1.5 * st.beat2)) - st.dotR, 3);
        }
        return bar(x, y);
    };
    Shape s;  // its points come from the trace
    if (auto t = traced(ctx.march, field, {22, 78, 0, 96}, ctx.small ? 1.6 : 1.1, 50)) {
        s.pts = std::move(t->pts);
        // A dot standing clear of the bar is a loop of its own. The first loop March returns
        // becomes pts and the larger of the others land here.
        s.extra = std::move(t->extra);
    } else {
        s.pts = MPool::local().points(0);
        s.pts.assign(outline.begin(), outline.end());
    }
    s.face = {50, 24.5 - 1.8 * st.beat};
    return s;
}

Shape shapeHourglass(const MLayer& layer, Outline outline, ShapeContext& ctx) {
    const std::size_t e = ctx.small ? 1 : 0;
    // The field depends on neither time nor state, so one trace per size class serves later
    // frames. A trace that finds nothing leaves the slot empty, so this frame uses the given
    // outline and the next one tries again.
    if (!ctx.hourglass[e]) {
        auto field = [](double x, double y) {
            const double c = clamp01(y < 52 ? (y - 16) / 36 : (88 - y) / 36);
            return std::max(std::abs(x - 50) - (16 * hourglassProfile(c) + 4.3), std::abs(y - 52) - 36);
        };
        if (auto t = traced(ctx.march, field, {20, 80, 10, 91}, ctx.small ? 1.6 : 1.05, 50)) {
            ctx.hourglass[e] = std::move(t->pts);
        }
    }
    const Outline base = ctx.hourglass[e] ? Outline(*ctx.hourglass[e]) : outline;
    const double fa = layer.st.flipA;
    const double land = layer.st.land;
    const double c = std::cos(fa);
    const double sn = std::sin(fa);
    Shape s = MPool::local().shape();
    s.pts.resize(base.size());
    for (std::size_t i = 0; i < base.size(); ++i) {
        const auto [x, y] = base[i];
        // The flip turns about (50, 52), the waist. Squash and floor come after the turn, so the
        // glass lands on whichever side is down.
        const double xr = 50 + c * (x - 50) - sn * (y - 52);
        const double yr = 52 + sn * (x - 50) + c * (y - 52);
        s.pts[i] = {50 + (xr - 50) * (1 + 0.5 * land), std::min(88 - (88 - yr) * (1 - land), 88.0)};
    }
    s.face = {50, 25};
    s.rot = fa;
    return s;
}

Shape shapeOf(const MLayer& layer, double T, Outline outline, ShapeContext& ctx) {
    switch (layer.f) {
        case VelmorForm::Flame:
            return shapeFlame(layer, T, outline, ctx);
        case VelmorForm::Water:
            return shapeWater(layer, T, outline);
        case VelmorForm::Cloud:
            return shapeCloud(T, outline, ctx);
        case VelmorForm::Steam:
            return shapeSteam(layer, T, ctx.small);
        case VelmorForm::Wax:
            return shapeWax(layer, outline, ctx);
        case VelmorForm::Letter:
            return shapeLetter(layer, T);
        case VelmorForm::Alert:
            return shapeAlert(layer, outline, ctx);
        case VelmorForm::Hourglass:
            return shapeHourglass(layer, outline, ctx);
        case VelmorForm::Rest:
            break;
    }
    // Rest ends up here, as does a value the switch does not name.
    return fromOutline(outline, {50, 62.6});
}

}  // namespace velmor::morph
