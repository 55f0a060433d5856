/*
 * Builds the island's window controller inside a callback given to the keeper, which gets back a
 * pointer to the inner IslandController while the caller gets the owner.
 */
#include "Velmor/island/IslandStartup.h"

#include "Velmor/core/AppLog.h"
#include "Velmor/island/IslandContext.h"
#include "Velmor/island/IslandGeometryReport.h"
#include "Velmor/island/IslandWindowController.h"
#include "Velmor/island/VelmorNotchKeeper.h"

namespace velmor {

std::unique_ptr<IslandWindowController> startIsland(VelmorNotchKeeper& keeper, const IslandContext& context,
                                                    IslandDesktop desktop, IslandPanel::Deps factories) {
    std::unique_ptr<IslandWindowController> window;
    // The callback refers to this function's locals and moves from desktop and factories, so it
    // must run before the function returns, and only once. If it does not run, the result is null.
    keeper.start(context.board, [&]() -> IslandController* {
        window =
            std::make_unique<IslandWindowController>(context, std::move(desktop), std::move(factories),
                                                     [](const std::string& text) { appendAppLog(text); });
        IslandGeometryReport::startIfAsked(window->panel(), context.island);
        return &window->controller();
    });
    return window;
}

}  // namespace velmor
