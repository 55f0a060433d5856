/*
 * Pure size and shape arithmetic, with nothing stored between calls. The mode, view and card
 * height give a size, which is then centred in the panel and turned into an outline. That outline
 * comes in two forms, a smooth path and a pixel region, and both derive their bottom radius the
 * same way so that they agree. The content height follows from the same card rule, less the 52
 * that header and bottom padding take.
 */
#include "Velmor/island/IslandGeometry.h"

#include <algorithm>
#include <cmath>

namespace velmor::IslandGeometry {

// A card of 300 gives 352; one of 10 gives 62, raised to 120.
double cardIslandHeight(double cardHeight) {
    return std::clamp(cardHeight + kHeaderHeight + kCardBottomPadding, 120.0, 620.0);
}

QSizeF islandSize(IslandMode mode, IslandView view, double notchWidth, double notchHeight, double cardHeight,
                  QSizeF panel) {
    // Only the expanded sizes pass through this cut; the hidden and compact sizes follow the notch
    // alone.
    const auto cut = [&panel](double w, double h) {
        return QSizeF(std::min(w, panel.width()), std::min(h, panel.height()));
    };
    switch (mode) {
        case IslandMode::Hidden:
            return {notchWidth, notchHeight};
        case IslandMode::Compact:
            return {notchWidth + kCompactExtraWidth, notchHeight};
        case IslandMode::Expanded:
            break;
    }
    switch (view) {
        case IslandView::Home:
            return cut(640, 200);
        case IslandView::Card:
            return cut(640, cardIslandHeight(cardHeight));
        case IslandView::Page:
            return cut(kPanelWidth, kPanelHeight);
    }
    // Reached only by a view value outside the cases above, which gets the home size.
    return cut(640, 200);
}

QRect panelRect(const QRect& screen, const QRect& available) {
    // A top panel shows as an available area starting below the screen's top; elsewhere (a free
    // top edge, or only side and bottom panels) the island keeps the screen's top edge.
    const QRect room = available.isValid() ? available.intersected(screen) : screen;
    // The available area misses the screen altogether, so the full panel size is used, uncut.
    if (room.isEmpty()) {
        return {screen.center().x() + 1 - static_cast<int>(kPanelWidth) / 2, screen.top(),
                static_cast<int>(kPanelWidth), static_cast<int>(kPanelHeight)};
    }
    const int top = room.top() > screen.top() ? room.top() : screen.top();
    const int width = std::min(static_cast<int>(kPanelWidth), room.width());
    const int height = std::min(static_cast<int>(kPanelHeight), room.bottom() + 1 - top);
    // Centred on the screen as usual, pushed inside the area where a side panel would cut it.
    const int centred = screen.center().x() + 1 - width / 2;
    // QRect's right() is left + width - 1, hence the + 1. The width was cut to the room first, so
    // the bounds can't cross, which std::clamp requires. With a screen 0 to 999 and a room from
    // 100, centred is 60 and left becomes 100.
    const int left = std::clamp(centred, room.left(), room.right() + 1 - width);
    return {left, top, width, height};
}

double cornerRadius(IslandMode mode) {
    return mode == IslandMode::Expanded ? 22 : 14;
}

double drawnRadius(double corner, double height) {
    return std::max(0.0, std::min(corner, height * 0.5));
}

// An island 640 wide in a panel of 880 starts at x 120.
QRectF islandFrame(QSizeF island, double panelWidth) {
    return {(panelWidth - island.width()) * 0.5, 0, island.width(), island.height()};
}

QPainterPath outlinePath(const QRectF& island, double corner) {
    QPainterPath path;
    if (island.width() <= 0 || island.height() <= 0) return path;
    // Half the width is a limit too, or the two bottom arcs would overlap on a narrow shape.
    const double r = std::min(drawnRadius(corner, island.height()), island.width() * 0.5);
    path.moveTo(island.topLeft());
    path.lineTo(island.topRight());
    path.lineTo(island.right(), island.bottom() - r);
    // Qt counts angles counterclockwise from three o'clock, so a sweep of -90 runs clockwise from
    // the right side to the bottom edge.
    path.arcTo(QRectF(island.right() - 2 * r, island.bottom() - 2 * r, 2 * r, 2 * r), 0, -90);
    path.lineTo(island.left() + r, island.bottom());
    path.arcTo(QRectF(island.left(), island.bottom() - 2 * r, 2 * r, 2 * r), 270, -90);
    path.closeSubpath();
    return path;
}

QRegion outlineRegion(const QRectF& island, double corner) {
    if (island.width() <= 0 || island.height() <= 0) return {};
    // Whole pixels: a row belongs to the shape where its pixel centres lie inside the outline.
    const QRect whole = island.toAlignedRect();
    QRegion region;
    const double r = std::min(drawnRadius(corner, island.height()), island.width() * 0.5);
    // Rows above this one have no inset and go in as a single rectangle; the rest are added one by
    // one.
    const int straight = static_cast<int>(std::floor(island.bottom() - r));
    if (straight > whole.top())
        region += QRect(whole.left(), whole.top(), whole.width(), straight - whole.top());
    for (int y = std::max(straight, whole.top()); y <= whole.bottom(); ++y) {
        const double cy = y + 0.5;
        // toAlignedRect rounds outward, so with a bottom of 200.3 the last row's centre, 200.5,
        // lies below the shape.
        if (cy > island.bottom()) break;
        // Inset of the arc at this row's centre.
        const double dy = cy - (island.bottom() - r);
        // With r 22 and a bottom of 200, row 199 has dy 21.5 and an inset of about 17.3.
        const double inset = dy <= 0 ? 0 : r - std::sqrt(std::max(0.0, r * r - dy * dy));
        const int left = static_cast<int>(std::lround(island.left() + inset));
        const int right = static_cast<int>(std::lround(island.right() - inset));
        if (right > left) region += QRect(left, y, right - left, 1);
    }
    return region;
}

double contentHeight(IslandView view, double cardHeight, double panelHeight) {
    const double room = std::max(0.0, panelHeight - 52);
    switch (view) {
        case IslandView::Home:
            return std::min(148.0, room);
        case IslandView::Card:
            // The 120 minimum carries over: a card of 10 still gets 68.
            return std::min(std::max(0.0, cardIslandHeight(cardHeight) - 52), room);
        case IslandView::Page:
            return room;
    }
    return std::min(148.0, room);
}

}  // namespace velmor::IslandGeometry
