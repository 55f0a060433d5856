#pragma once
// What every island view is built with: the island state, the board seam, the other neighbours and
// the clock. All four outlive the views.

namespace velmor {

class IslandBoard;
class Clock;
class IslandNeighbours;
class VelmorIsland;

struct IslandContext {
    VelmorIsland& island;
    IslandBoard& board;
    IslandNeighbours& neighbours;
    Clock& clock;
};

}  // namespace velmor
