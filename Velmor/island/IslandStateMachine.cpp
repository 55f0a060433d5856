/*
 * Moves the island between hidden, petit and home from pointer events, clicks and two one-shot
 * timers. Each timer keeps its ticket in a field where 0 means nothing is pending, and both are
 * checked again when they fire, because the state or the hold may have changed since. The home
 * timer also publishes its deadline through onCloseTime, so setting, clearing and firing must keep
 * ticket and deadline in step.
 */
#include "Velmor/island/IslandStateMachine.h"

namespace velmor {

IslandStateMachine::IslandStateMachine(Clock& clock) : m_clock(clock) {}

// Cancelling here is what the weak references of the work items give: a timer never fires into a
// machine that is gone.
IslandStateMachine::~IslandStateMachine() {
    m_clock.cancel(m_petitHide);
    m_clock.cancel(m_homeCollapse);
}

void IslandStateMachine::moveTo(State next) {
    if (m_state == next) {
        return;
    }
    const State old = m_state;
    // The new state is stored before the callback runs, so a callback that reads state() or calls
    // back into the machine sees the state already entered.
    m_state = next;
    if (onTransition) {
        onTransition(old, next);
    }
}

void IslandStateMachine::cancelPetitHide() {
    m_clock.cancel(m_petitHide);
    m_petitHide = 0;
}

// Clearing the work item clears the deadline and reports it, but only when one was set.
void IslandStateMachine::cancelHomeCollapse() {
    m_clock.cancel(m_homeCollapse);
    m_homeCollapse = 0;
    if (m_homeCollapseAt) {
        m_homeCollapseAt.reset();
        if (onCloseTime) {
            onCloseTime(std::nullopt, 0.0);
        }
    }
}

void IslandStateMachine::cancelTimers() {
    cancelPetitHide();
    cancelHomeCollapse();
}

void IslandStateMachine::scheduleHomeCollapse() {
    m_clock.cancel(m_homeCollapse);
    m_homeCollapse = 0;
    // With the defaults, an island opened by hovering folds 0.6 s after the pointer leaves, one
    // opened by a click after 15 s.
    const double delay = openedByHover ? hoverCloseDelay : homeToPetitDelay;
    m_homeCollapseAt = m_clock.now() + delay;
    if (onCloseTime) {
        onCloseTime(m_homeCollapseAt, delay);
    }
    m_homeCollapse = m_clock.callAfter(delay, [this] { homeCollapseFired(); });
}

void IslandStateMachine::homeCollapseFired() {
    m_homeCollapse = 0;
    if (m_homeCollapseAt) {
        m_homeCollapseAt.reset();
        if (onCloseTime) {
            onCloseTime(std::nullopt, 0.0);
        }
    }
    // If the island is held at this moment it stays home and no new timer is armed; a later
    // mouseExited has to schedule the collapse again.
    if (m_state == State::Home && !held()) {
        openedByHover = false;
        moveTo(State::Petit);
    }
}

void IslandStateMachine::schedulePetitHide() {
    cancelPetitHide();
    m_petitHide = m_clock.callAfter(petitToHiddenDelay, [this] { petitHideFired(); });
}

void IslandStateMachine::petitHideFired() {
    m_petitHide = 0;
    // Both holding and resting keep the petit island out; nothing is rearmed here either.
    if (m_state == State::Petit && !held() && !resting()) {
        moveTo(State::Hidden);
    }
}

void IslandStateMachine::mouseEntered() {
    // Hover opening skips petit. When held, it falls through to the switch below.
    if (openOnHover && (m_state == State::Hidden || m_state == State::Petit) && !held()) {
        cancelTimers();
        openedByHover = true;
        moveTo(State::Home);
        return;
    }
    switch (m_state) {
        case State::Hidden:
            if (held()) {
                // A direct write: onTransition is not called and pending timers stay as they are.
                m_state = State::Home;
            } else {
                cancelTimers();
                moveTo(State::Petit);
            }
            break;
        case State::Petit:
            cancelPetitHide();
            break;
        case State::Home:
            cancelHomeCollapse();
            break;
    }
}

void IslandStateMachine::mouseExited() {
    switch (m_state) {
        case State::Hidden:
            break;
        case State::Petit:
            schedulePetitHide();
            break;
        case State::Home:
            if (!held()) {
                scheduleHomeCollapse();
            }
            break;
    }
}

void IslandStateMachine::click() {
    // Clicking an island that hovering opened makes it stay longer: the next scheduled collapse
    // uses homeToPetitDelay. A collapse already pending keeps its deadline.
    openedByHover = false;
    if (m_state == State::Home) {
        return;
    }
    cancelTimers();
    moveTo(State::Home);
}

void IslandStateMachine::collapse() {
    openedByHover = false;
    if (m_state != State::Home) {
        return;
    }
    cancelTimers();
    moveTo(State::Petit);
}

void IslandStateMachine::reveal() {
    if (m_state != State::Hidden) {
        return;
    }
    cancelTimers();
    moveTo(State::Petit);
    // Armed after the move, since cancelTimers has just cleared both tickets; a revealed island
    // hides by itself even if the pointer never comes.
    schedulePetitHide();
}

}  // namespace velmor
