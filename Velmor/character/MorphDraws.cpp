/*
 * Builds the extra primitives that dress each form's body, from its shape, its layer's weights and
 * its motion state. Details go to the layer's det list, others to its back and front lists, and
 * strokes of the whole body to the frame's skinX. An offset dx moves things right and dy lifts
 * them, so dy is subtracted from y. Scratch point lists go back to the pool inside the function
 * that took them, while command lists leave inside the primitives. The hourglass also writes to
 * its layer, to remember how far its frame had grown.
 */
#include "Velmor/character/MorphDraws.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "Velmor/character/AV.h"
#include "Velmor/character/MPool.h"
#include "Velmor/character/MorphMath.h"
#include "Velmor/character/MorphPaths.h"
#include "Velmor/character/MorphShapes.h"

namespace velmor::morph {

namespace {

// The geometry is moved in, so a pooled command list keeps its storage inside the primitive. The
// stroke stays unset.
MPrim filled(MPrim::Geo geo, MPrim::Paint paint, double opacity, double blur = 0) {
    MPrim p;
    p.geo = std::move(geo);
    p.fill = std::move(paint);
    p.opacity = opacity;
    p.blur = blur;
    return p;
}

MPrim stroked(MPrim::Geo geo, std::string hex, double sw, double opacity, double blur = 0,
              bool capRound = false, bool joinRound = false) {
    MPrim p;
    p.geo = std::move(geo);
    p.stroke = std::move(hex);
    p.sw = sw;
    p.opacity = opacity;
    p.blur = blur;
    p.capRound = capRound;
    p.joinRound = joinRound;
    return p;
}

// The smooth closed curve through the points moved by (dx, -dy).
std::vector<MCmd> movedSmooth(const std::vector<VelmorPoint>& pts, double dx, double dy) {
    std::vector<VelmorPoint> m = MPool::local().points(pts.size());
    for (std::size_t i = 0; i < pts.size(); ++i) m[i] = {pts[i].x + dx, pts[i].y - dy};
    std::vector<MCmd> out = smoothCmds(m);
    MPool::local().give(std::move(m));
    return out;
}

// Assigning into a pooled list reuses its capacity, where building a vector from the braces would
// allocate.
std::vector<MCmd> cmdsOf(std::initializer_list<MCmd> list) {
    std::vector<MCmd> out = MPool::local().cmds();
    out.assign(list);
    return out;
}

}  // namespace

void flameDraw(const Shape& shape, const MLayer& layer, double T, double dx, double dy, VelmorTheme theme,
               MLayerOut& out) {
    // The inner flames wait for the layer: the ramp is 0 up to p = 0.3, halfway at 0.6 and full
    // from 0.9.
    const double f = smooth(clamp01((layer.p - 0.3) / 0.6));
    if (shape.inner)
        out.det.push_back(filled(movedSmooth(*shape.inner, dx, dy), MGrad{MGrad::Kind::Mfi}, 0.8 * f, 2.2));
    if (shape.core) {
        out.det.push_back(filled(movedSmooth(*shape.core, dx, dy), MGrad{MGrad::Kind::Mfc},
                                 f * (0.9 + 0.1 * noise(7 * T)), 3.2));
    }
    // Under Notch the glow is still pushed, at opacity 0. Otherwise noise of 0 and 1 gives 0.255
    // and 0.3, or less on the light theme.
    const double op = theme == VelmorTheme::Notch
                          ? 0
                          : (0.85 + 0.15 * noise(5 * T)) * (theme == VelmorTheme::Light ? 0.18 : 0.3);
    // Placed on the floor without dy, so the glow stays down when the flame rises.
    out.back.push_back(filled(MPrim::Ellipse{50 + dx, 88, 26, 3.6}, std::string("#ff7a2a"), op, 3.2));
}

void cloudDraw(const Shape& shape, const MLayer& layer, double dx, double dy, VelmorTheme theme,
               MLayerOut& out, MData& data) {
    // The loop below reads three circles, so a shape with fewer adds nothing at all.
    if (shape.C.size() < 3) return;
    const bool light = theme == VelmorTheme::Light;
    out.det.push_back(filled(MPrim::Ellipse{50 + dx, 76 - shape.lift - dy, 33, 9},
                             std::string(light ? "#9ca2c8" : "#7a82ae"), light ? 0.5 : 0.3, 3.2));
    for (std::size_t j = 0; j < 3; ++j) {
        // The highlight sits up and to the left, scaled by the third number: {50, 60, 20} gives a
        // centre of (47, 51) and radii 11 and 5.
        const auto& c = shape.C[j];
        out.det.push_back(
            filled(MPrim::Ellipse{c[0] - 0.15 * c[2] + dx, c[1] - 0.45 * c[2] - dy, 0.55 * c[2], 0.25 * c[2]},
                   std::string("#ffffff"), 0.7, 2.2));
    }
    // Outside the light theme the stroke is kept at opacity 0; in it, the stroke fades in with p.
    data.skinX.push_back(stroked(MPrim::Body{}, "#c9cce0", 0.9, light ? 0.9 * layer.p : 0));
}

void waxDraw(const Shape& shape, const MLayer& layer, std::span<const VelmorPoint> pts, double dx, double dy,
             VelmorTheme theme, MLayerOut& out, MData& data) {
    const double X = 50 + dx;
    const double rx = shape.rx, ry = shape.ry, cy = shape.cy;
    out.det.push_back(filled(MPrim::Ellipse{X + 2, 88 - 1.25 * ry - dy, 0.55 * rx, 0.4 * ry},
                             std::string("#f6c454"), 0.5, 3.2));
    MPool& pool = MPool::local();
    std::vector<VelmorPoint> rim = pool.points(pts.size());
    // The points already include the offset, so none is added. Each is drawn in to 95% from the
    // centre line and 94% of its height above the floor: (X + 20, 38) becomes (X + 19, 41).
    for (std::size_t i = 0; i < pts.size(); ++i)
        rim[i] = {X + 0.95 * (pts[i].x - X), 88 - 0.94 * (88 - pts[i].y)};
    out.det.push_back(stroked(smoothCmds(rim), "#ffd27a", 2.2, 0.38, 1.1));
    pool.give(std::move(rim));
    // Eleven points along the outer edge and eleven back along the inner one. Slots j and 21 - j
    // pair up, so the closed curve runs round the crescent without crossing itself.
    std::vector<VelmorPoint> crescent = pool.points(22);
    const VelmorPoint c{X, cy - dy};
    for (int j = 0; j <= 10; ++j) {
        // Runs from -2.55 to -1.6 radians, which with y down is the upper left, ending near the
        // top.
        const double a = -2.55 + 0.095 * j;
        // The inner edge is at 0.86 at both ends, meeting the outer one in points, and at 0.74 in
        // the middle, where j = 5.
        const double sj = 0.86 + 0.12 * std::sin(-j * kPi / 10);
        crescent[std::size_t(j)] = {c.x + 0.86 * rx * std::cos(a), c.y + 0.86 * ry * std::sin(a)};
        crescent[std::size_t(21 - j)] = {c.x + sj * rx * std::cos(a), c.y + sj * ry * std::sin(a)};
    }
    out.det.push_back(filled(smoothCmds(crescent), std::string("#fff8e4"), 0.42, 1.2));
    pool.give(std::move(crescent));
    data.skinX.push_back(stroked(MPrim::Body{}, "#a8650f", 0.8, 0.55 * layer.p));
    const double op = theme == VelmorTheme::Notch ? 0 : theme == VelmorTheme::Light ? 0.18 : 0.28;
    out.back.push_back(filled(MPrim::Ellipse{X, 88.5, 40, 3}, std::string("#e0a040"), op, 3.2));
}

void waterDraw(std::span<const VelmorPoint> pts, double x0, double x1, double y0, double y1, MLayerOut& out) {
    // The side gleam reads up to index 34 + 16 = 50, so 51 points are needed.
    if (pts.size() < 51) return;
    const VelmorPoint C{(x0 + x1) / 2, (y0 + y1) / 2 + 4};
    MPool& pool = MPool::local();
    std::vector<VelmorPoint> rim = pool.points(pts.size());
    // Heights shrink towards y1, so a point on the bottom stays at that height while the rest move
    // inwards.
    for (std::size_t i = 0; i < pts.size(); ++i)
        rim[i] = {C.x + 0.86 * (pts[i].x - C.x), y1 - 0.9 * (y1 - pts[i].y)};
    out.det.push_back(stroked(smoothCmds(rim), "#0f2a5c", 2.6, 0.22, 1.1));
    pool.give(std::move(rim));
    std::vector<VelmorPoint> side = pool.points(34);
    for (int i = 0; i <= 16; ++i) {
        const VelmorPoint p = pts[std::size_t(34 + i)];
        // The taper is 0 at the ends and 1 at i = 8, where the inner edge is at 0.85 across and
        // 0.84 down against 0.91 outside. Slots 0 and 33 coincide, so the open curve returns to
        // its start.
        const double s = std::sin(i * kPi / 16);
        side[std::size_t(i)] = {C.x + 0.91 * (p.x - C.x), C.y + 0.91 * (p.y - C.y)};
        side[std::size_t(33 - i)] = {C.x + (0.91 - 0.06 * s) * (p.x - C.x),
                                     C.y + (0.91 - 0.07 * s) * (p.y - C.y)};
    }
    out.det.push_back(filled(openSmoothCmds(side), std::string("#bfe3ff"), 0.35, 0.5));
    pool.give(std::move(side));
}

void letterDraw(const Shape& shape, const MLayer& layer, double dx, double dy, MLayerOut& out) {
    const double act = shape.act, fl = shape.fl;
    const double cr = std::cos(shape.rot), sr = std::sin(shape.rot);
    // Maps letter coordinates to the canvas: turn about (50, 87), then widen and flatten towards
    // the floor as act grows. Unturned and with fl at 0, act = 0.5 takes a point 20 right and 40
    // above the floor to 25 right and 20 above.
    auto L = [&](double u, double v) {
        const double ur = 50 + cr * (u - 50) - sr * (v - 87);
        const double vr = 87 + sr * (u - 50) + cr * (v - 87);
        return VelmorPoint{50 + (ur - 50) * (1 + 0.5 * act) + dx,
                           88 - (88 - vr) * (1 - act) - fl * (1 - act) - dy};
    };
    const double xL = 50 - shape.hw + 1.4, xR = 50 + shape.hw - 1.4;
    const double yT = 66 - shape.hh + 1.4, yB = 66 + shape.hh - 1.4;
    const MState& st = layer.st;
    const double f = st.flap;
    // Quick at both ends and slow around the middle: 0.1 already gives about 0.24, and both halves
    // meet at 0.5.
    auto e = [](double x) {
        return x < 0.5 ? 0.5 * std::pow(2 * x, 0.45) : 1 - 0.5 * std::pow(2 - 2 * x, 0.45);
    };
    // Only the part within 0 to 1 is eased; any overshoot is added back unchanged, so 1.1 stays
    // 1.1.
    const double fe = f - clamp01(f) + e(clamp01(f));
    const double E = 9 * smooth(clamp01((layer.cw - 0.3) / 0.45));
    // The flap's point goes from E below the top edge, through the edge at fe = 0.5, to 17 above
    // it at fe = 1. With E = 9, fe = 0.25 puts it 4.5 below.
    const double tip = fe < 0.5 ? yT + (1 - 2 * fe) * E : yT - 17 * (2 * fe - 1);
    const bool closed = tip >= yT;
    std::vector<MCmd> flapClosed = cmdsOf({MCmd::m(L(xL, yT)), MCmd::l(L(50, tip)), MCmd::l(L(xR, yT))});
    std::vector<MCmd> outline = closed ? cmdsOf({flapClosed[0], flapClosed[1], flapClosed[2]})
                                       : cmdsOf({MCmd::m(L(xL, yT)), MCmd::l(L(xR, yT))});
    // Closed only after the outline took its three commands, so the fill is a closed triangle
    // while the stroke leaves out the top edge.
    flapClosed.push_back(MCmd::z());
    // The card's rise, 12.5 when fully out, with a small bob that starts once card passes 0.9.
    const double K = 12.5 * st.card + (st.card > 0.9 ? 0.6 * std::sin(2.1 * layer.age) : 0);
    const double phi = 0.07 * st.card;
    // Card coordinates start 14 below the top edge and tilt with phi; negative b is up. Going
    // through L makes the card turn and flatten with the letter.
    auto card = [&](double a, double b) {
        return L(50 + a * std::cos(phi) - b * std::sin(phi), yT + 14 + a * std::sin(phi) + b * std::cos(phi));
    };
    auto quad = [&](VelmorPoint a, VelmorPoint b, VelmorPoint c, VelmorPoint d) {
        return cmdsOf({MCmd::m(a), MCmd::l(b), MCmd::l(c), MCmd::l(d), MCmd::z()});
    };
    if (K > 0.3) {
        out.back.push_back(filled(quad(L(33, yT - 0.5), L(67, yT - 0.5), L(67, yT + 1.6), L(33, yT + 1.6)),
                                  std::string("#000000"), 0.25, 1.1));
    }
    // An open flap goes behind the letter and a closed one into det further down. The two tests
    // exclude each other, so the list is moved from once.
    if (!closed) out.back.push_back(filled(std::move(flapClosed), std::string("#2e3866"), 1));
    if (K > 0.3) {
        out.back.push_back(filled(quad(card(-25, -10 - K), card(25, -10 - K), card(25, 0), card(-25, 0)),
                                  std::string("#efe8da"), 1));
    }
    // The writing appears once card passes 0.4, as 12.5 * 0.4 = 5.
    if (K > 5) {
        out.back.push_back(stroked(cmdsOf({MCmd::m(card(-19, -6.5 - K)), MCmd::l(card(10, -6.5 - K)),
                                           MCmd::m(card(-19, -3.8 - K)), MCmd::l(card(-1, -3.8 - K))}),
                                   "#cdbfa5", 1.1, 1, 0, true));
    }
    if (K > 0.3) {
        out.det.push_back(filled(quad(L(xL + 2, yT), L(xR - 2, yT), L(xR - 2, yT + 1.4), L(xL + 2, yT + 1.4)),
                                 std::string("#000000"), 0.3, 1.1));
    }
    if (closed) out.det.push_back(filled(std::move(flapClosed), std::string("#252c55"), 1));
    out.det.push_back(stroked(std::move(outline), "#3a4370", 1.3, 1, 0, true, true));
    // Two separate strokes share one command list, each starting with its own move.
    out.det.push_back(stroked(cmdsOf({MCmd::m(L(xL + 1.5, yB - 1)), MCmd::l(L(xL + 13, yB - 8.5)),
                                      MCmd::m(L(xR - 1.5, yB - 1)), MCmd::l(L(xR - 13, yB - 8.5))}),
                              "#2e3666", 1.3, 1, 0, true));
}

void hourglassDraw(const Shape& shape, MLayer& layer, double dx, double dy, MLayerOut& out) {
    MState& st = layer.st;
    // The bulb's relative half-width: 0.72 at the top, 1 a third of the way down, then narrowing
    // to 0 at the neck.
    auto profile = [](double c) {
        c = clamp01(c);
        if (c < 0.33) return 0.72 + 0.28 * std::sin(c * (kPi / 2) / 0.33);
        return std::pow(std::cos((c - 0.33) * (kPi / 2) / 0.67), 1.25);
    };
    // Half-width at height y: 14.72 at y = 16 and 3.2 at y = 52, the value also held below the
    // neck.
    auto wall = [&](double y) { return 16 * profile((std::min(y, 52.0) - 16) / 36) + 3.2; };
    // The sand is laid out unturned and this one turn, about the neck, goes with the det list. The
    // posts are turned point by point in G instead.
    out.detTurn = MLayerOut::Turn{180 * shape.rot / kPi, 50 + dx, 52 - dy, st.sandOp};
    // Within about 17 degrees of lying flat the sand is hidden. The switch to upside happens at a
    // quarter turn, inside that span, so the jump in the sand's position is not seen.
    const bool side = st.flipping && std::abs(std::cos(st.flipA)) < 0.3;
    const bool upside = st.flipping && std::abs(st.flipA) > kPi / 2;
    const double A = side ? 0 : 1;
    const double c = upside ? 0 : st.drain;
    const MPrim::Paint sand = MGrad{MGrad::Kind::Msand};

    MPool& pool = MPool::local();
    std::vector<VelmorPoint> top = pool.points(0);
    // The surface falls from 36 to the neck at 52 as c grows: a full bulb half drained stands at
    // 44, and so does a half-filled one not yet draining.
    const double level = 52 - (52 - (36 + 16 * c)) * st.fill;
    if (level < 51.8) {
        // The dip is capped so its lowest point stays above the neck. With fill 1, c = 0.5 gives
        // 6, but c = 0.9 gives only 1.1.
        const double dip = std::min(st.fill * (9 * c + 1.5), 51.5 - level);
        const double ws = wall(level);
        // Fifteen points cross the surface, deepest in the centre. The inner max keeps rounding
        // from giving pow a negative base, which would yield not-a-number.
        for (int i = 0; i <= 14; ++i) {
            const double x = 50 - ws + i * 2 * ws / 14;
            top.push_back(
                {x, level + dip * std::pow(std::max(1 - std::abs(x - 50) / std::max(ws, 0.1), 0.0), 1.6)});
        }
        for (double y = level; y <= 52; y += 2) top.push_back({50 + wall(y), y});
        top.push_back({50, 52.5});
        for (double y = 52; y >= level; y -= 2) top.push_back({50 - wall(y), y});
        // Offsets come last because the wall and level formulas use unshifted heights. Upside
        // down, y is mirrored about the neck: 36 becomes 68.
        for (VelmorPoint& p : top) p = {p.x + dx, (upside ? 104 - p.y : p.y) - dy};
    }
    out.det.push_back(filled(polyCmds(top), sand, A));
    pool.give(std::move(top));

    std::vector<VelmorPoint> heapPts = pool.points(0);
    if (c > 0.002 && !upside) {
        // The heap's peak stands at 86.8 - H, so c = 0.5 gives H = 13 and a peak at 73.8; beyond
        // 15 from the centre it is level.
        const double H = 14 * c + 6;
        for (int i = 0; i <= 28; ++i) {
            const double x = 22 + 2 * i;
            heapPts.push_back(
                {x + dx, (86.8 - H) + H * std::pow(std::min(std::abs(x - 50) / 15, 1.0), 1.1) - dy});
        }
        heapPts.push_back({78 + dx, 88 - dy});
        heapPts.push_back({22 + dx, 88 - dy});
    }
    out.det.push_back(filled(polyCmds(heapPts), sand, A));
    pool.give(std::move(heapPts));

    static const char* kGrain[4] = {"#ead4a1", "#e3cb95", "#dcc28b", "#e7cf9b"};
    // At most the first 170 grains are drawn, however many the motion holds.
    for (std::size_t i = 0; i < st.gr.size() && i < 170; ++i) {
        const Grain& g = st.gr[i];
        out.det.push_back(filled(MPrim::Ellipse{g.x + dx, g.y - dy, g.r, g.r},
                                 std::string(kGrain[std::clamp(g.c, 0, 3)]), g.op));
    }

    std::optional<double> k0, pk0;
    // While the form is the target its growth is worked out and stored; once it leaves, the last
    // values are reused, so the frame does not shrink as it fades. The posts wait until k0 passes
    // 0.6, after the caps are mostly out.
    if (layer.tgt) {
        k0 = smooth(clamp01((layer.dw - 0.15) / 0.6));
        pk0 = smooth(clamp01((*k0 - 0.6) / 0.4));
        st.k0 = k0;
        st.pk0 = pk0;
    } else if (st.k0) {
        k0 = st.k0;
        pk0 = st.pk0.value_or(0);
    }
    std::vector<MCmd> posts = pool.cmds();
    std::vector<MCmd> gleams = pool.cmds();
    const double V = k0 ? 25 * *k0 : 0;
    if (V > 0.5) {
        const double co = std::cos(shape.rot), si = std::sin(shape.rot);
        // Takes offsets from the neck, turns them with the glass and adds the frame offset.
        auto G = [&](double a, double b) {
            return VelmorPoint{50 + a * co - b * si + dx, 52 + a * si + b * co - dy};
        };
        auto cap = [&](double b0, double b1) {
            // A bar from b0 to b1 (b1 below) with rounded corners of one unit.
            posts.push_back(MCmd::m(G(1 - V, b0)));
            posts.push_back(MCmd::l(G(V - 1, b0)));
            posts.push_back(MCmd::q(G(V, b0), G(V, b0 + 1)));
            posts.push_back(MCmd::l(G(V, b1 - 1)));
            posts.push_back(MCmd::q(G(V, b1), G(V - 1, b1)));
            posts.push_back(MCmd::l(G(1 - V, b1)));
            posts.push_back(MCmd::q(G(-V, b1), G(-V, b1 - 1)));
            posts.push_back(MCmd::l(G(-V, b0 + 1)));
            posts.push_back(MCmd::q(G(-V, b0), G(1 - V, b0)));
            posts.push_back(MCmd::z());
        };
        cap(-40.3, -36.5);
        cap(34.5, 37.7);
        auto rect = [&](std::vector<MCmd>& out, double a0, double a1, double b0, double b1) {
            out.push_back(MCmd::m(G(a0, b0)));
            out.push_back(MCmd::l(G(a1, b0)));
            out.push_back(MCmd::l(G(a1, b1)));
            out.push_back(MCmd::l(G(a0, b1)));
            out.push_back(MCmd::z());
        };
        const double pk = pk0.value_or(0);
        if (pk > 0.02) {
            // The posts grow up from the lower cap: at pk = 1 they reach 34.5 - 71 = -36.5, the
            // underside of the upper cap.
            rect(posts, 1.5 - V, 2.7 - V, 34.5 - 71 * pk, 34.5);
            rect(posts, V - 2.7, V - 1.5, 34.5 - 71 * pk, 34.5);
        }
        rect(gleams, 1 - V, V - 1, -40.3, -39.7);
        if (pk > 0.02) rect(gleams, 1.5 - V, 1.9 - V, 34.5 - 71 * pk, 34.5);
    }
    out.front.push_back(filled(std::move(posts), MGrad{MGrad::Kind::Mpost}, 1));
    out.front.push_back(filled(std::move(gleams), std::string("#6b76b8"), 0.5));
    // Arriving, the frame is fully opaque from dw of about 0.83; leaving, it is gone once exitAge
    // reaches 0.12.
    out.frontOpacity = layer.tgt ? std::min(1.2 * layer.dw, 1.0) : 1 - smooth(clamp01(layer.exitAge / 0.12));
}

}  // namespace velmor::morph
