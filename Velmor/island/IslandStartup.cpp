#include "Velmor/island/IslandStartup.h"

#include "Velmor/core/AppLog.h"
#include "Velmor/island/IslandGeometryReport.h"
#include "Velmor/island/IslandWindowController.h"
#include "Velmor/island/QtIslandClock.h"
#include "Velmor/island/VelmorIsland.h"
#include "Velmor/island/VelmorNotch.h"

namespace velmor {

IslandWindowController* startIsland(IslandBoard& board, IslandNeighbours& neighbours,
                                    IslandPanel::Factories factories) {
    static IslandWindowController* window = nullptr;
    if (window) {
        return window;
    }
    VelmorNotch::shared().start(board, neighbours, [&]() -> IslandController* {
        IslandContext context{VelmorIsland::shared(), board, neighbours, QtIslandClock::shared()};
        window = new IslandWindowController(context, IslandDesktop{makePointerMonitor(), makeSleepWatch()},
                                            std::move(factories),
                                            [](const std::string& text) { appendAppLog(text); });
        IslandGeometryReport::startIfAsked(window->panel(), VelmorIsland::shared());
        return &window->controller();
    });
    return window;
}

}  // namespace velmor
