/*
 * Stateless geometry for a square that floats on a screen: where it is placed, how it moves off a
 * reserved rectangle, where its bubble goes and how far its gaze turns. Positions are minimum
 * corners. place runs a saved spot through clamp, while clear and bubbleFrame apply the same
 * 8-unit margin themselves.
 */
#include "Velmor/character/VelmorFloatingRules.h"

#include <algorithm>
#include <cmath>

namespace velmor::VelmorFloatingRules {

namespace {

double clampAxis(double v, double minV, double maxV, double mid, double side) {
    const double lo = minV + 8;
    const double hi = maxV - 8 - side;
    // Too little room for both margins, so centre instead: from 0 to 100 with side 90, lo is 8 and
    // hi is 2, giving 5.
    if (lo > hi) return mid - side / 2;
    return std::min(std::max(v, lo), hi);
}

}  // namespace

VelmorPoint clamp(VelmorPoint o, double side, const VelmorRect& v) {
    return {clampAxis(o.x, v.minX(), v.maxX(), v.midX(), side),
            clampAxis(o.y, v.minY(), v.maxY(), v.midY(), side)};
}

std::optional<Placed> place(double side, const std::optional<Saved>& saved,
                            const std::vector<Screen>& screens) {
    if (saved && !screens.empty()) {
        for (const Screen& s : screens) {
            if (s.id == saved->display) {
                // The saved spot is an offset from the full frame's corner but is held to the
                // visible area. An absent display falls through to the first screen.
                return Placed{s.id, clamp({s.frame.minX() + saved->spot.x, s.frame.minY() + saved->spot.y},
                                          side, s.visible)};
            }
        }
    }
    if (screens.empty()) return std::nullopt;
    const Screen& first = screens.front();
    return Placed{first.id, {first.visible.minX() + 16, first.visible.minY() + 16}};
}

std::optional<VelmorPoint> clear(const VelmorRect& island, const VelmorRect& drop,
                                 const VelmorRect& visible) {
    const VelmorRect grown = island.grown(12);
    if (!drop.intersects(grown)) return VelmorPoint{drop.x, drop.y};
    const double s = drop.w;
    const VelmorPoint lo{visible.minX() + 8, visible.minY() + 8};
    const VelmorPoint hi{visible.maxX() - 8 - s, visible.maxY() - 8 - s};
    if (!(lo.x <= hi.x && lo.y <= hi.y)) return std::nullopt;
    const VelmorPoint c{std::clamp(drop.x, lo.x, hi.x), std::clamp(drop.y, lo.y, hi.y)};
    const VelmorPoint candidates[] = {{grown.minX() - s, c.y}, {grown.maxX(), c.y}, {c.x, grown.minY() - s}};
    std::optional<VelmorPoint> best;
    double bestD = 0;
    for (const VelmorPoint& p : candidates) {
        const bool inside = p.x >= lo.x - 0.5 && p.x <= hi.x + 0.5 && p.y >= lo.y - 0.5 && p.y <= hi.y + 0.5;
        if (!inside || VelmorRect{p.x, p.y, drop.w, drop.h}.intersects(island)) continue;
        const double d = std::hypot(p.x - drop.x, p.y - drop.y);
        // Strictly less, so on a tie the earlier candidate stays; with none accepted the result is
        // nullopt.
        if (!best || d < bestD) {
            best = p;
            bestD = d;
        }
    }
    return best;
}

Bubble bubbleFrame(const VelmorRect& drop, double width, double height, const VelmorRect& visible,
                   const std::optional<VelmorRect>& avoid) {
    const double k = drop.w / 100;
    const double cx = drop.minX() + 50 * k;
    const double rightX = cx + 30 * k + 3;
    const double leftX = cx - 30 * k - 3 - width;
    const double y0 = drop.maxY() - 61.6 * k;
    const bool fitsRight = rightX + width <= visible.maxX() - 8;
    bool onRight = fitsRight;
    if (avoid) {
        const VelmorRect R{rightX, y0, width, height};
        const VelmorRect L{leftX, y0, width, height};
        // An overlapping right side is still kept when the left overlaps too or crosses the
        // margin.
        onRight = fitsRight && (!R.intersects(*avoid) || L.intersects(*avoid) || leftX < visible.minX() + 8);
    }
    double x = std::max(onRight ? rightX : leftX, visible.minX() + 8);
    x = std::min(x, std::max(visible.minX() + 8, visible.maxX() - 8 - width));
    double y1 = y0;
    if (avoid && VelmorRect{x, y0, width, height}.intersects(*avoid)) {
        y1 = std::min(y0, avoid->minY() - 12 - height);
    }
    double fy = std::max(y1, visible.minY() + 8);
    fy = std::min(fy, std::max(visible.minY() + 8, visible.maxY() - 8 - height));
    Bubble b;
    b.frame = {x, fy, width, height};
    b.onRight = onRight;
    // Lift brings the tip back towards y0 after the frame moved to smaller y. With height 80 and
    // y0 200, fy 170 gives lift 30 and tip 200; fy 140 stops at lift 50, tip 190.
    b.lift = std::min(std::max(height - 30, 0.0), std::max(y0 - fy, 0.0));
    b.tip = {onRight ? x : x + width, fy + b.lift};
    return b;
}

VelmorPoint gaze(VelmorPoint pointer, VelmorPoint center) {
    const double dx = pointer.x - center.x;
    const double dy = pointer.y - center.y;
    const double d = std::hypot(dx, dy);
    // Avoids dividing by zero; the negated test also catches NaN.
    if (!(d > 0.5)) return {0, 0};
    // Strength grows linearly up to distance 150: a pointer 75 to the right gives s 0.5 and x 1.1.
    const double s = std::min(d / 150, 1.0);
    return {std::clamp(dx / d * s * 2.2, -2.2, 2.2), std::clamp(-dy / d * s * 1.6, -1.6, 1.6)};
}

}  // namespace velmor::VelmorFloatingRules
