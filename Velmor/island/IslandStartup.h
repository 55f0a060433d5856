#pragma once
// The island's start-up entry for the application shell: starts the notch mood and makes the one
// IslandWindowController over the island state, the notch, the board, the neighbours and the clock
// of `context`, with the pointer monitor and sleep watch of `desktop`. Call once, after the board,
// hook server and the other neighbours exist. The caller owns the controller; the keeper and
// everything in the context must outlive it.

#include <memory>

#include "Velmor/island/IslandPanel.h"
#include "Velmor/island/IslandWindowController.h"

namespace velmor {

struct IslandContext;
class IslandWindowController;
class VelmorNotchKeeper;

std::unique_ptr<IslandWindowController> startIsland(VelmorNotchKeeper& keeper, const IslandContext& context,
                                                    IslandDesktop desktop, IslandPanel::Deps factories);

}  // namespace velmor
