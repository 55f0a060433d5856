#pragma once
// What every island view is built with: the island state, the board seam, the other neighbours and
// the clock. All four outlive the views.

namespace velmor {

class IslandBoard;
class IslandClock;
class IslandNeighbours;
class VelmorIsland;

struct IslandContext {
    VelmorIsland& island;
    IslandBoard& board;
    IslandNeighbours& neighbours;
    IslandClock& clock;
};

}  // namespace velmor
