#pragma once
// A region in a window's logical points as whole device pixels at `ratio` pixels per point. Each
// rectangle grows outward to whole pixels, so at a fractional scale no edge pixel is cut.

#include <QRect>
#include <QRegion>
#include <cmath>
#include <vector>

namespace velmor {

inline std::vector<QRect> deviceRects(const QRegion& region, double ratio) {
    std::vector<QRect> rects;
    for (const QRect& r : region) {
        const int left = static_cast<int>(std::floor(r.x() * ratio));
        const int top = static_cast<int>(std::floor(r.y() * ratio));
        const int right = static_cast<int>(std::ceil((r.x() + r.width()) * ratio));
        const int bottom = static_cast<int>(std::ceil((r.y() + r.height()) * ratio));
        rects.emplace_back(left, top, right - left, bottom - top);
    }
    return rects;
}

}  // namespace velmor
