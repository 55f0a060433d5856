#pragma once
// The island's start-up entry for the application shell: starts the notch model's mood and makes
// the one IslandWindowController over the shared island state and the Qt clock. Call once, after
// the board, hook server and the other neighbours exist; they must outlive the island.

#include "Velmor/island/IslandPanel.h"

namespace velmor {

class IslandBoard;
class IslandNeighbours;
class IslandWindowController;

IslandWindowController* startIsland(IslandBoard& board, IslandNeighbours& neighbours,
                                    IslandPanel::Factories factories = {});

}  // namespace velmor
