#pragma once
// What every island view is built with: the island state, the board seam, the other neighbours, the
// clock and the notch (the island's own way onto the page sheet). All five outlive the views.

namespace velmor {

class IslandBoard;
class Clock;
class IslandNeighbours;
class VelmorIsland;
class VelmorNotch;

struct IslandContext {
    VelmorIsland& island;
    IslandBoard& board;
    IslandNeighbours& neighbours;
    Clock& clock;
    VelmorNotch& notch;
};

}  // namespace velmor
