#include "Velmor/island/VelmorNotch.h"

#include <QMetaObject>

#include "Velmor/island/IslandBoard.h"
#include "Velmor/island/IslandController.h"
#include "Velmor/island/IslandNeighbours.h"
#include "Velmor/island/VelmorIsland.h"

namespace velmor {

VelmorNotch::VelmorNotch(VelmorIsland& island, std::function<void(const std::string&)> log, QObject* parent)
    : QObject(parent), m_island(island), m_log(std::move(log)) {}

void VelmorNotch::start(IslandBoard& board, IslandNeighbours& neighbours,
                        const std::function<IslandController*()>& makeController) {
    m_board = &board;
    m_neighbours = &neighbours;
    connect(&board, &IslandBoard::changed, this, &VelmorNotch::updateMood, Qt::QueuedConnection);
    connect(&neighbours, &IslandNeighbours::moodSourcesChanged, this, &VelmorNotch::updateMood,
            Qt::QueuedConnection);
    updateMood();
    m_controller = makeController ? makeController() : nullptr;
    if (m_controller) {
        connect(m_controller, &IslandController::islandChanged, this, &VelmorNotch::islandChanged);
    }
}

void VelmorNotch::updateMood() {
    if (!m_board || !m_neighbours) {
        return;
    }
    VelmorNotchMoodInputs in;
    const IslandNeighbours::Deps& n = m_neighbours->deps();
    in.chatRunning = n.chatRunning();
    in.todayRunning = n.todayRunning();
    in.schedulerRunning = n.schedulerRunning();
    in.actionsRunning = n.actionsRunning();
    in.boardNeeds = m_board->needsCount();
    in.boardWorking = m_board->working();
    in.storeNeeds = n.storeNeedsCount();
    const VelmorNotchMood mood = notchMood(in);
    if (mood != m_mood) {
        m_mood = mood;
        emit moodChanged(mood);
    }
}

void VelmorNotch::openSheet() {
    if (m_controller) {
        IslandStateMachine& fsm = m_controller->fsm();
        fsm.cancelTimers();
        fsm.openedByHover = false;
        fsm.setState(IslandStateMachine::State::Home);
        m_controller->expand(IslandView::Page);
    }
    std::string page = "today";
    if (m_neighbours) {
        const std::string current = m_neighbours->deps().sheetCurrentPage();
        if (!current.empty()) {
            page = current;
        }
    }
    if (m_log) {
        m_log("Velmor island: pages on " + page);
    }
}

void VelmorNotch::islandChanged() {
    if (m_island.pageOpen() != m_sheetOpen) {
        m_sheetOpen = m_island.pageOpen();
        emit sheetOpenChanged(m_sheetOpen);
    }
    if (m_neighbours) {
        QMetaObject::invokeMethod(
            this, [this] { m_neighbours->deps().avoidIsland(); }, Qt::QueuedConnection);
    }
}

}  // namespace velmor
