#pragma once
// Where the drop character sits at the island's rim in each mode, and whether the finished-session
// card stands alone (then the drop and the header step back). Island coordinates, y down.

#include <QRectF>

#include "Velmor/island/IslandMode.h"
#include "Velmor/island/IslandView.h"

namespace velmor::DropPlacement {

struct Place {
    double x = 0;
    double y = 0;
    double size = 0;
    double opacity = 1;
    QRectF visible;  // relative to the centre
};

bool noticeUp(bool expanded, IslandView view, bool hasFinished, bool holdsCard, bool hasNote);
Place place(IslandMode mode, bool hasNotch, double islandWidth, double islandHeight, bool noticeUp);
// The part of the drop's size × size frame that shows: its visible area in frame coordinates.
QRectF shownPart(const Place& place);

}  // namespace velmor::DropPlacement
