/*
 * Works out the drop's centre, size, opacity and visible area from the island's mode and size,
 * with no state of its own. shownPart() then turns that area into the frame's own coordinates.
 */
#include "Velmor/island/DropPlacement.h"

#include <algorithm>

namespace velmor::DropPlacement {

bool noticeUp(bool expanded, IslandView view, bool hasFinished, bool holdsCard, bool hasNote) {
    return expanded && view == IslandView::Card && hasFinished && !holdsCard && !hasNote;
}

Place place(IslandMode mode, bool hasNotch, double w, double h, bool notice) {
    Place p;
    // A height of 32 gives 20, 20 gives 14, and 6 or less gives 0.
    const double railSize = std::clamp(h - 6, 0.0, 20.0);
    switch (mode) {
        case IslandMode::Hidden:
            if (hasNotch) {
                p = {46, 16, 6, 0, {}};
            } else {
                p = {w / 2, h / 2, railSize, 1, {}};
            }
            p.visible = QRectF(-p.size, -p.size, 2 * p.size, 2 * p.size);
            break;
        case IslandMode::Compact:
            p = {40, h / 2, std::max(railSize, 18.0), 1, QRectF(-36, -h / 2, 72, h)};
            break;
        case IslandMode::Expanded:
            p = {30, 25, 24, 1, QRectF(-16, -25, 32, 42)};
            break;
    }
    if (notice) {
        p.opacity = 0;
    }
    return p;
}

// Moves the origin from the centre to the frame's corner, then clips. Compact at height 10 has
// size 18 and a visible y of -5 to 5, so rows 4 to 14 show.
QRectF shownPart(const Place& p) {
    return p.visible.translated(p.size / 2, p.size / 2).intersected(QRectF(0, 0, p.size, p.size));
}

}  // namespace velmor::DropPlacement
