#include "Velmor/island/IslandGeometry.h"

#include <algorithm>
#include <cmath>

namespace velmor::IslandGeometry {

double cardIslandHeight(double cardHeight) {
    return std::clamp(cardHeight + kHeaderHeight + kCardBottomPadding, 120.0, 620.0);
}

QSizeF islandSize(IslandMode mode, IslandView view, double notchWidth, double notchHeight,
                  double cardHeight) {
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
            return {640, 200};
        case IslandView::Card:
            return {640, cardIslandHeight(cardHeight)};
        case IslandView::Page:
            return {kPanelWidth, kPanelHeight};
    }
    return {640, 200};
}

double cornerRadius(IslandMode mode) {
    return mode == IslandMode::Expanded ? 22 : 14;
}

double drawnRadius(double corner, double height) {
    return std::max(0.0, std::min(corner, height * 0.5));
}

QRectF islandFrame(QSizeF island, double panelWidth) {
    return {(panelWidth - island.width()) * 0.5, 0, island.width(), island.height()};
}

QPainterPath outlinePath(const QRectF& island, double corner) {
    QPainterPath path;
    if (island.width() <= 0 || island.height() <= 0) return path;
    const double r = std::min(drawnRadius(corner, island.height()), island.width() * 0.5);
    path.moveTo(island.topLeft());
    path.lineTo(island.topRight());
    path.lineTo(island.right(), island.bottom() - r);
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
    const int straight = static_cast<int>(std::floor(island.bottom() - r));
    if (straight > whole.top())
        region += QRect(whole.left(), whole.top(), whole.width(), straight - whole.top());
    for (int y = std::max(straight, whole.top()); y <= whole.bottom(); ++y) {
        const double cy = y + 0.5;
        if (cy > island.bottom()) break;
        // Inset of the arc at this row's centre.
        const double dy = cy - (island.bottom() - r);
        const double inset = dy <= 0 ? 0 : r - std::sqrt(std::max(0.0, r * r - dy * dy));
        const int left = static_cast<int>(std::lround(island.left() + inset));
        const int right = static_cast<int>(std::lround(island.right() - inset));
        if (right > left) region += QRect(left, y, right - left, 1);
    }
    return region;
}

double contentHeight(IslandView view, double cardHeight) {
    switch (view) {
        case IslandView::Home:
            return 148;
        case IslandView::Card:
            return std::max(0.0, cardIslandHeight(cardHeight) - 52);
        case IslandView::Page:
            return 568;
    }
    return 148;
}

}  // namespace velmor::IslandGeometry
