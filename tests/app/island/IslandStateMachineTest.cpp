/*
 * Drives the island's state machine through pointer, click and timer input on a fake clock, and
 * checks the resulting state, the reported transitions and the announced close times. Time moves
 * only when a test advances the clock, so each deadline is probed just before and just after it
 * falls due. Leaving the island starts a countdown whose length depends on how it was opened, and
 * the held and resting answers can stop a countdown from taking effect.
 */
#include <gtest/gtest.h>
#include <optional>
#include <utility>
#include <vector>

#include "Velmor/core/FakeClock.h"
#include "Velmor/island/IslandStateMachine.h"

namespace velmor {
namespace {

using IslandStateMachineState = IslandStateMachine::State;

// Bundles a clock, a machine and recorders for its callbacks. The clock is declared before the
// machine because the machine is built on it and must be destroyed first. The callbacks capture
// this, so a rig has to stay where it was constructed.
struct IslandStateMachineRig {
    FakeClock clock;
    IslandStateMachine fsm{clock};
    std::vector<std::pair<IslandStateMachineState, IslandStateMachineState>> moves;
    // Each entry is the absolute close time and the delay that led to it; a cancelled countdown is
    // recorded as no time and a delay of 0.
    std::vector<std::pair<std::optional<double>, double>> closeTimes;
    bool heldOpen = false;
    bool resting = false;

    IslandStateMachineRig() {
        fsm.onTransition = [this](IslandStateMachineState from, IslandStateMachineState to) {
            moves.emplace_back(from, to);
        };
        // The flags are read at the moment the machine asks, so a test can change them after a
        // timer has been armed.
        fsm.isHeldOpen = [this] { return heldOpen; };
        fsm.restsCompact = [this] { return resting; };
        fsm.onCloseTime = [this](std::optional<double> at, double delay) {
            closeTimes.emplace_back(at, delay);
        };
    }
};

// Every row of the transition table that starts from a state and one input.
TEST(IslandStateMachine, TransitionTable) {
    struct Row {
        IslandStateMachineState from;
        const char* input;
        bool openOnHover;
        bool held;
        IslandStateMachineState to;
        bool transition;
    };
    // Held matters only to hovering: entering from hidden still ends in home but reports no
    // transition, and entering from petit changes nothing. Click and collapse go ahead while held.
    const Row rows[] = {
        {IslandStateMachineState::Hidden, "enter", true, false, IslandStateMachineState::Home, true},
        {IslandStateMachineState::Hidden, "enter", false, true, IslandStateMachineState::Home, false},
        {IslandStateMachineState::Hidden, "enter", true, true, IslandStateMachineState::Home, false},
        {IslandStateMachineState::Hidden, "enter", false, false, IslandStateMachineState::Petit, true},
        {IslandStateMachineState::Petit, "enter", true, false, IslandStateMachineState::Home, true},
        {IslandStateMachineState::Petit, "enter", false, false, IslandStateMachineState::Petit, false},
        {IslandStateMachineState::Petit, "enter", true, true, IslandStateMachineState::Petit, false},
        {IslandStateMachineState::Home, "enter", true, false, IslandStateMachineState::Home, false},
        {IslandStateMachineState::Hidden, "click", false, false, IslandStateMachineState::Home, true},
        {IslandStateMachineState::Petit, "click", false, true, IslandStateMachineState::Home, true},
        {IslandStateMachineState::Home, "click", false, false, IslandStateMachineState::Home, false},
        {IslandStateMachineState::Home, "collapse", false, true, IslandStateMachineState::Petit, true},
        {IslandStateMachineState::Petit, "collapse", false, false, IslandStateMachineState::Petit, false},
        {IslandStateMachineState::Hidden, "collapse", false, false, IslandStateMachineState::Hidden, false},
        {IslandStateMachineState::Hidden, "reveal", false, false, IslandStateMachineState::Petit, true},
        {IslandStateMachineState::Petit, "reveal", false, false, IslandStateMachineState::Petit, false},
        {IslandStateMachineState::Home, "reveal", false, false, IslandStateMachineState::Home, false},
    };
    for (const Row& row : rows) {
        IslandStateMachineRig rig;
        // Setting the state directly reports no transition, so moves still counts only what the
        // input causes.
        rig.fsm.setState(row.from);
        rig.fsm.openOnHover = row.openOnHover;
        rig.heldOpen = row.held;
        const std::string input = row.input;
        if (input == "enter") {
            rig.fsm.mouseEntered();
        } else if (input == "click") {
            rig.fsm.click();
        } else if (input == "collapse") {
            rig.fsm.collapse();
        } else {
            // A new input word needs its own branch above, since whatever is left over runs
            // reveal.
            rig.fsm.reveal();
        }
        SCOPED_TRACE(input + " from " + std::to_string(int(row.from)));
        EXPECT_EQ(rig.fsm.state(), row.to);
        EXPECT_EQ(rig.moves.size(), row.transition ? 1u : 0u);
    }
}

TEST(IslandStateMachine, HoverOpenFoldsAfterShortDelayAndReentryCancels) {
    IslandStateMachineRig rig;
    rig.fsm.openOnHover = true;
    rig.fsm.mouseEntered();
    ASSERT_EQ(rig.fsm.state(), IslandStateMachineState::Home);
    EXPECT_TRUE(rig.fsm.openedByHover);
    rig.fsm.mouseExited();
    ASSERT_EQ(rig.closeTimes.size(), 1u);
    EXPECT_DOUBLE_EQ(rig.closeTimes[0].second, 0.6);
    EXPECT_NEAR(*rig.closeTimes[0].first, rig.clock.now() + 0.6, 1e-9);
    rig.clock.advance(0.5);
    rig.fsm.mouseEntered();
    ASSERT_EQ(rig.closeTimes.size(), 2u);
    // Coming back within the 0.6 seconds is announced as a cancellation, so a listener can drop
    // the countdown it was showing.
    EXPECT_FALSE(rig.closeTimes[1].first.has_value());
    EXPECT_EQ(rig.closeTimes[1].second, 0.0);
    // Well past the old deadline, so a timer that survived the re-entry would have folded the
    // island by now.
    rig.clock.advance(5);
    EXPECT_EQ(rig.fsm.state(), IslandStateMachineState::Home);

    rig.fsm.mouseExited();
    rig.clock.advance(0.59);
    EXPECT_EQ(rig.fsm.state(), IslandStateMachineState::Home);
    // 0.59 + 0.02 = 0.61, just past the 0.6 second delay.
    rig.clock.advance(0.02);
    EXPECT_EQ(rig.fsm.state(), IslandStateMachineState::Petit);
    EXPECT_FALSE(rig.fsm.openedByHover);
    EXPECT_FALSE(rig.fsm.homeCollapseAt().has_value());
}

TEST(IslandStateMachine, ClickedIslandFoldsAfterFifteenSecondsThenHidesAfterSixty) {
    IslandStateMachineRig rig;
    // Opening on hover is off by default, so entering only brings up petit and the click is what
    // opens home.
    rig.fsm.mouseEntered();
    EXPECT_EQ(rig.fsm.state(), IslandStateMachineState::Petit);
    rig.fsm.click();
    EXPECT_EQ(rig.fsm.state(), IslandStateMachineState::Home);
    rig.fsm.mouseExited();
    rig.clock.advance(14.9);
    EXPECT_EQ(rig.fsm.state(), IslandStateMachineState::Home);
    // 14.9 + 0.2 = 15.1 seconds since the pointer left.
    rig.clock.advance(0.2);
    EXPECT_EQ(rig.fsm.state(), IslandStateMachineState::Petit);
    // The sixty seconds run from this exit, at 15.1 on the test's timeline. The hide is due at
    // 75.1, between the checks at 75.0 and 75.2.
    rig.fsm.mouseExited();
    rig.clock.advance(59.9);
    EXPECT_EQ(rig.fsm.state(), IslandStateMachineState::Petit);
    rig.clock.advance(0.2);
    EXPECT_EQ(rig.fsm.state(), IslandStateMachineState::Hidden);
}

TEST(IslandStateMachine, ClickOnHoverOpenedIslandTurnsCountdownIntoFifteenSeconds) {
    IslandStateMachineRig rig;
    rig.fsm.openOnHover = true;
    rig.fsm.mouseEntered();
    // The island is already home, so the click changes no state; its effect shows at the next
    // exit, which waits 15 seconds instead of 0.6.
    rig.fsm.click();
    rig.fsm.mouseExited();
    EXPECT_DOUBLE_EQ(rig.closeTimes.back().second, 15.0);
}

TEST(IslandStateMachine, TimersRespectHoldAndRest) {
    IslandStateMachineRig rig;
    rig.fsm.reveal();
    // Raised after reveal, so what counts is the answer given when the sixty seconds run out.
    rig.resting = true;
    rig.clock.advance(61);
    EXPECT_EQ(rig.fsm.state(), IslandStateMachineState::Petit);
    EXPECT_FALSE(rig.fsm.petitHidePending());  // not re-armed by itself
    rig.resting = false;
    // Ending the rest starts no countdown by itself: twice the usual wait passes and petit stays.
    rig.clock.advance(120);
    EXPECT_EQ(rig.fsm.state(), IslandStateMachineState::Petit);
    rig.fsm.mouseExited();
    // Exactly 60 is enough, so a timer fires when the clock reaches its deadline, not only beyond
    // it.
    rig.clock.advance(60);
    EXPECT_EQ(rig.fsm.state(), IslandStateMachineState::Hidden);

    IslandStateMachineRig held;
    held.fsm.setState(IslandStateMachineState::Home);
    held.fsm.scheduleHomeCollapse();
    // The hold begins after the timer was armed. The timer still fires at 15 and clears its
    // deadline, but the fold is refused.
    held.heldOpen = true;
    held.clock.advance(16);
    EXPECT_EQ(held.fsm.state(), IslandStateMachineState::Home);
    EXPECT_FALSE(held.fsm.homeCollapseAt().has_value());
    // Held home ignores the pointer leaving.
    held.fsm.mouseExited();
    EXPECT_FALSE(held.fsm.homeCollapsePending());
}

TEST(IslandStateMachine, RescheduleKeepsOnlyTheSecondTimerAndStaleTimersDoNothing) {
    IslandStateMachineRig rig;
    rig.fsm.setState(IslandStateMachineState::Home);
    rig.fsm.scheduleHomeCollapse();
    rig.clock.advance(10);
    rig.fsm.scheduleHomeCollapse();
    // 16 seconds in, past the first deadline of 15 but short of the second, which is 10 + 15 = 25.
    rig.clock.advance(6);
    EXPECT_EQ(rig.fsm.state(), IslandStateMachineState::Home);
    // 16 + 9.1 = 25.1, so the second timer has fired.
    rig.clock.advance(9.1);
    EXPECT_EQ(rig.fsm.state(), IslandStateMachineState::Petit);
    EXPECT_EQ(rig.moves.size(), 1u);

    // A home-collapse that fires in petit only clears the deadline; a petit-hide in home does nothing.
    IslandStateMachineRig other;
    other.fsm.setState(IslandStateMachineState::Petit);
    other.fsm.scheduleHomeCollapse();
    other.clock.advance(16);
    EXPECT_EQ(other.fsm.state(), IslandStateMachineState::Petit);
    EXPECT_FALSE(other.fsm.homeCollapseAt().has_value());
    other.fsm.schedulePetitHide();
    // The state changes under an armed hide timer, which must find home at 60 and leave it alone.
    other.fsm.setState(IslandStateMachineState::Home);
    other.clock.advance(61);
    EXPECT_EQ(other.fsm.state(), IslandStateMachineState::Home);
    EXPECT_TRUE(other.moves.empty());
}

TEST(IslandStateMachine, TimerAfterDestructionDoesNothing) {
    FakeClock clock;
    {
        // The inner scope destroys the machine while the clock lives on, with a home collapse
        // still scheduled.
        IslandStateMachine fsm(clock);
        fsm.reveal();
        fsm.setState(IslandStateMachineState::Home);
        fsm.scheduleHomeCollapse();
    }
    EXPECT_EQ(clock.pending(), 0u);
    // Runs past both the 15 and the 60 second delays, where a leftover callback would touch the
    // destroyed machine.
    clock.advance(100);
}

}  // namespace
}  // namespace velmor
