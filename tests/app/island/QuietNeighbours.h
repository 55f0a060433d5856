#pragma once
// A whole neighbours bag for the island's tests: the members a test gives are kept, and every other
// reads false, 0 or nothing and does nothing, as a neighbour with nothing to say.

#include <functional>

#include "Velmor/island/IslandNeighbours.h"

namespace velmor::test {

template <typename R, typename... A>
void quieten(std::function<R(A...)>& f) {
    if (!f) f = [](A...) { return R(); };
}

template <typename... F>
void quietenAll(F&... members) {
    (quieten(members), ...);
}

// `give` sets the members the test needs on an empty bag (a bag written out in part does not
// compile under -Wextra); the rest are quiet.
template <typename Give>
IslandNeighbours::Deps quietNeighbours(Give give) {
    IslandNeighbours::Deps given{};
    give(given);
    // Taken apart member by member, so a member added to the bag does not compile here until named.
    auto& [storeNeedsCount, storeHasSummary, storeHasRingDecision, ringDaysToRevisit, storeStart,
           storeStartSoon, stageShowing, floatingVisible, avoidIsland, sheetOnBareChat, sheetCurrentPage,
           showPage, showPages, growSheet, sheetKeys, chatRunning, todayRunning, schedulerRunning,
           actionsRunning, chatFocusRequest, popUpIslandMenu, appHasModalWindow, folderHasTop, folderIsDemo,
           trayMissing, chooseFolder, storeHasForYou, letterSentence, setupProblem, homeRefresh,
           reduceMotion] = given;
    quietenAll(storeNeedsCount, storeHasSummary, storeHasRingDecision, ringDaysToRevisit, storeStart,
               storeStartSoon, stageShowing, floatingVisible, avoidIsland, sheetOnBareChat, sheetCurrentPage,
               showPage, showPages, growSheet, sheetKeys, chatRunning, todayRunning, schedulerRunning,
               actionsRunning, chatFocusRequest, popUpIslandMenu, appHasModalWindow, folderHasTop,
               folderIsDemo, trayMissing, chooseFolder, storeHasForYou, letterSentence, setupProblem,
               homeRefresh, reduceMotion);
    return given;
}

inline IslandNeighbours::Deps quietNeighbours() {
    return quietNeighbours([](IslandNeighbours::Deps&) {});
}

}  // namespace velmor::test
