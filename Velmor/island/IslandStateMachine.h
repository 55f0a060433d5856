#pragma once
// When the island peeks out, opens and folds away: three states, two cancellable one-shot timers
// and four callbacks installed by the window controller. It knows nothing of windows; hidden maps
// to IslandMode::Hidden, petit to Compact and home to Expanded. Main thread only.

#include <functional>
#include <optional>

#include "Velmor/core/Clock.h"

namespace velmor {

class IslandStateMachine {
public:
    enum class State { Hidden, Petit, Home };

    explicit IslandStateMachine(Clock& clock);
    ~IslandStateMachine();
    IslandStateMachine(const IslandStateMachine&) = delete;
    IslandStateMachine& operator=(const IslandStateMachine&) = delete;

    // Installed once by the controller.
    std::function<void(State from, State to)> onTransition;
    std::function<bool()> isHeldOpen;
    std::function<bool()> restsCompact;
    // The home-collapse deadline (clock seconds) and its delay; (none, 0) when cleared.
    std::function<void(std::optional<double> at, double delay)> onCloseTime;

    double homeToPetitDelay = 15.0;
    double petitToHiddenDelay = 60.0;
    double hoverCloseDelay = 0.6;
    bool openOnHover = false;
    bool openedByHover = false;

    State state() const { return m_state; }
    // A direct write: calls no callback and arms nothing.
    void setState(State state) { m_state = state; }

    void mouseEntered();
    void mouseExited();
    void click();
    void reveal();
    void collapse();
    void cancelTimers();
    void schedulePetitHide();
    void scheduleHomeCollapse();

    bool petitHidePending() const { return m_petitHide != 0; }
    bool homeCollapsePending() const { return m_homeCollapse != 0; }
    std::optional<double> homeCollapseAt() const { return m_homeCollapseAt; }

private:
    bool held() const { return isHeldOpen && isHeldOpen(); }
    bool resting() const { return restsCompact && restsCompact(); }
    void moveTo(State next);
    void cancelPetitHide();
    void cancelHomeCollapse();
    void homeCollapseFired();
    void petitHideFired();

    Clock& m_clock;
    State m_state = State::Hidden;
    Clock::Ticket m_petitHide = 0;
    Clock::Ticket m_homeCollapse = 0;
    std::optional<double> m_homeCollapseAt;
};

}  // namespace velmor
