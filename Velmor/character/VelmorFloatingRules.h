#pragma once
// The floating character's geometry: where the panel goes on which display, how it keeps inside a
// display and clear of the open island, where the speech bubble sits, and where the eyes look.
// Pure functions in screen points with y growing upward, the sense the stored spots keep; the
// panel controller converts its y-down window geometry with upFromDown/downFromUp, in one place.

#include <optional>
#include <string>
#include <vector>

#include "Velmor/character/VelmorPoint.h"

namespace velmor {

struct VelmorRect {
    double x = 0;
    double y = 0;
    double w = 0;
    double h = 0;
    double minX() const { return x; }
    double minY() const { return y; }
    double maxX() const { return x + w; }
    double maxY() const { return y + h; }
    double midX() const { return x + w / 2; }
    double midY() const { return y + h / 2; }
    // Overlap of positive area, as rectangles intersect.
    bool intersects(const VelmorRect& o) const {
        return x < o.maxX() && o.x < maxX() && y < o.maxY() && o.y < maxY() && w > 0 && h > 0 && o.w > 0 &&
               o.h > 0;
    }
    VelmorRect grown(double d) const { return {x - d, y - d, w + 2 * d, h + 2 * d}; }
    bool contains(VelmorPoint p) const { return p.x >= x && p.x <= maxX() && p.y >= y && p.y <= maxY(); }
    friend bool operator==(const VelmorRect&, const VelmorRect&) = default;
};

namespace VelmorFloatingRules {

struct Screen {
    std::string id;
    VelmorRect visible;
    VelmorRect frame;
};
struct Saved {
    std::string display;
    VelmorPoint spot;
};
struct Placed {
    std::string display;
    VelmorPoint origin;
};
struct Bubble {
    VelmorRect frame;
    bool onRight = true;
    double lift = 0;
    VelmorPoint tip;
};

VelmorPoint clamp(VelmorPoint origin, double side, const VelmorRect& visible);
std::optional<Placed> place(double side, const std::optional<Saved>& saved,
                            const std::vector<Screen>& screens);
std::optional<VelmorPoint> clear(const VelmorRect& island, const VelmorRect& drop, const VelmorRect& visible);
Bubble bubbleFrame(const VelmorRect& drop, double width, double height, const VelmorRect& visible,
                   const std::optional<VelmorRect>& avoid);
// The eye offset towards the pointer; y positive when the pointer is below the centre.
VelmorPoint gaze(VelmorPoint pointer, VelmorPoint center);

// Window geometry (y down) to the rules' sense (y up) and back: the same flip both ways.
inline VelmorRect upFromDown(double left, double top, double w, double h) {
    return {left, -(top + h), w, h};
}
inline VelmorRect downFromUp(const VelmorRect& r) {
    return {r.x, -(r.y + r.h), r.w, r.h};
}
inline VelmorPoint upPoint(VelmorPoint down) {
    return {down.x, -down.y};
}

}  // namespace VelmorFloatingRules
}  // namespace velmor
