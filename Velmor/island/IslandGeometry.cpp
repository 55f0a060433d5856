#include "Velmor/island/IslandGeometry.h"

#include <algorithm>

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
