/*
 * Joins the notch to its surroundings: board and neighbour signals lead to a recomputed mood, and
 * controller signals lead to an updated sheet flag. Until start() supplies the board, no mood is
 * computed.
 */
#include "Velmor/island/VelmorNotchKeeper.h"

#include <QMetaObject>

#include "Velmor/island/IslandBoard.h"
#include "Velmor/island/IslandController.h"
#include "Velmor/island/IslandNeighbours.h"
#include "Velmor/island/VelmorNotch.h"

namespace velmor {

VelmorNotchKeeper::VelmorNotchKeeper(Deps deps, QObject* parent) : QObject(parent), m_deps(std::move(deps)) {
    connect(&m_deps.notch, &VelmorNotch::sheetOpened, this, [this] {
        const std::string current = m_deps.neighbours.deps().sheetCurrentPage();
        if (m_deps.log) m_deps.log("Velmor island: pages on " + (current.empty() ? "today" : current));
    });
}

void VelmorNotchKeeper::start(IslandBoard& board, const std::function<IslandController*()>& makeController) {
    m_board = &board;
    // Queued, so the mood is computed after the code that raised the signal has returned to the
    // event loop. A burst causes several computations, but setMood() drops equal results.
    connect(&board, &IslandBoard::changed, this, &VelmorNotchKeeper::updateMood, Qt::QueuedConnection);
    connect(&m_deps.neighbours, &IslandNeighbours::moodSourcesChanged, this, &VelmorNotchKeeper::updateMood,
            Qt::QueuedConnection);
    // Runs before makeController, so the notch already holds a current mood while the controller
    // is being built.
    updateMood();
    IslandController* controller = makeController ? makeController() : nullptr;
    m_deps.notch.setController(controller);
    if (controller) {
        connect(controller, &IslandController::islandChanged, this, &VelmorNotchKeeper::islandChanged);
    }
}

void VelmorNotchKeeper::updateMood() {
    if (!m_board) return;
    const IslandNeighbours::Deps& n = m_deps.neighbours.deps();
    m_deps.notch.setMood(notchMood({
        .chatRunning = n.chatRunning(),
        .todayRunning = n.todayRunning(),
        .schedulerRunning = n.schedulerRunning(),
        .actionsRunning = n.actionsRunning(),
        .boardNeeds = m_board->needsCount(),
        .boardWorking = m_board->working(),
        .storeNeeds = n.storeNeedsCount(),
    }));
}

void VelmorNotchKeeper::islandChanged() {
    m_deps.notch.followIsland();
    // The sheet flag is updated at once, but the neighbour is called on a later turn, when the
    // island's change has finished. Using this as context drops the call if the keeper is
    // destroyed first.
    QMetaObject::invokeMethod(
        this, [this] { m_deps.neighbours.deps().avoidIsland(); }, Qt::QueuedConnection);
}

}  // namespace velmor
