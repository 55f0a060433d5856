/*
 * Passes requests to open the page sheet on to the island controller and republishes the sheet
 * state and mood as signals, sent only when the value differs.
 */
#include "Velmor/island/VelmorNotch.h"

#include "Velmor/island/IslandController.h"
#include "Velmor/island/VelmorIsland.h"

namespace velmor {

VelmorNotch::VelmorNotch(VelmorIsland& island, QObject* parent) : QObject(parent), m_island(island) {}

void VelmorNotch::openSheet() {
    if (m_controller) {
        IslandStateMachine& fsm = m_controller->fsm();
        // Timers are cancelled and the hover mark cleared before the state changes, so this
        // opening is not treated as one made by hovering.
        fsm.cancelTimers();
        fsm.openedByHover = false;
        fsm.setState(IslandStateMachine::State::Home);
        m_controller->expand(IslandView::Page);
    }
    emit sheetOpened();
}

void VelmorNotch::setMood(VelmorNotchMood mood) {
    if (mood != m_mood) {
        m_mood = mood;
        emit moodChanged(mood);
    }
}

void VelmorNotch::followIsland() {
    if (m_island.pageOpen() != m_sheetOpen) {
        m_sheetOpen = m_island.pageOpen();
        emit sheetOpenChanged(m_sheetOpen);
    }
}

}  // namespace velmor
