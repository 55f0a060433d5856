#pragma once
// The one size rule of the island and the rectangles derived from it. The panel is an 880 x 620
// window hung from the top of the screen's available area (below a top panel that reserves the
// edge), smaller where that area is smaller; the island is a black shape inside it, centred and
// flush with the panel's top edge. Coordinates are Qt's: y grows downward.

#include <QPainterPath>
#include <QRect>
#include <QRectF>
#include <QRegion>
#include <QSizeF>

#include "Velmor/island/IslandMode.h"
#include "Velmor/island/IslandView.h"

namespace velmor::IslandGeometry {

constexpr double kPanelWidth = 880;
constexpr double kPanelHeight = 620;
constexpr double kHeaderHeight = 42;
constexpr double kCardBottomPadding = 10;
constexpr double kCompactExtraWidth = 160;

// The card island's height: card height + 52, kept within 120…620.
double cardIslandHeight(double cardHeight);
// The island's size in a panel of `panel` size: the usual sizes, cut to the panel, whose whole
// size the page view takes.
QSizeF islandSize(IslandMode mode, IslandView view, double notchWidth, double notchHeight, double cardHeight,
                  QSizeF panel = {kPanelWidth, kPanelHeight});
// The panel's rectangle on a screen: 880 x 620 at the top centre of the screen, hung from the
// available area's top where a panel reserves the top edge, and cut and moved to lie within the
// available area where that is smaller. Both rectangles are in logical desktop coordinates.
QRect panelRect(const QRect& screen, const QRect& available);
// 22 expanded, 14 otherwise.
double cornerRadius(IslandMode mode);
// The corner a shape of `height` can draw: never more than half its height, never below 0.
double drawnRadius(double corner, double height);
// The island rectangle inside a panel of the given size: centred, hanging from the top.
QRectF islandFrame(QSizeF island, double panelWidth = kPanelWidth);
// The black shape: square top corners flush with the screen edge, the two bottom corners rounded
// with circular arcs of `corner` (cut to half the height).
QPainterPath outlinePath(const QRectF& island, double corner);
// The pixels the shape covers, for the window's shape: the drawn outline and the part of the
// window that shows and takes the pointer are one, so no square margin shows around the island.
QRegion outlineRegion(const QRectF& island, double corner);
// The content height of an expanded view below the header strip (home 148, page 568, card 68…568),
// in a panel of `panelHeight`.
double contentHeight(IslandView view, double cardHeight, double panelHeight = kPanelHeight);

}  // namespace velmor::IslandGeometry
