#pragma once
// The island's behaviour, apart from its window: it wires the state machine to the island state,
// changes modes and views, hands cards over from the board and the reminders, steps aside, tracks
// the pointer by polling and handles the island's keys. IslandWindowController owns one and gives
// it the window through IslandWindowPort; tests give it fakes of every seam. Main thread only.

#include <QObject>
#include <QPointF>
#include <functional>
#include <set>
#include <string>

#include "Velmor/core/Clock.h"
#include "Velmor/island/IslandMode.h"
#include "Velmor/island/IslandStateMachine.h"
#include "Velmor/island/IslandView.h"

namespace velmor {

class IslandBoard;
class IslandNeighbours;
class IslandWindowPort;
class VelmorIsland;

class IslandController : public QObject {
    Q_OBJECT
public:
    static constexpr double kViewResetDelay = 0.4;
    static constexpr double kSheetDebounce = 0.15;
    static constexpr double kRestingDebounce = 0.2;

    IslandController(VelmorIsland& island, IslandBoard& board, IslandNeighbours& neighbours, Clock& clock,
                     IslandWindowPort& window, std::function<void(const std::string&)> log = {},
                     QObject* parent = nullptr);
    ~IslandController() override;

    // Wires the state machine, then the board; starts polling at 1/60 s and polls once. Call once.
    void start();

    IslandStateMachine& fsm() { return m_fsm; }
    const IslandStateMachine& fsm() const { return m_fsm; }

    void setMode(IslandMode mode);
    void expand(IslandView view);
    // `deliberate`: the user asked (Escape, the close button, the sheet's close request).
    void collapse(bool deliberate);
    // Opens the island on the board's card when the board has one (the character's click).
    void openBoardCard();
    // The island's menu has closed and `menuUp` is false again.
    void menuClosed();
    // The island leaves the screen while any reason is active.
    void stepAside(bool on, const std::string& reason);
    bool isAside() const { return !m_asideReasons.empty(); }

    // Pointer tracking.
    void pollFrame();
    void mouseMoved();
    // The pointer came onto the island's window or left it.
    void pointerCrossed();
    // A move over the island's own window, where the pointer's place comes with the event: a poll
    // at that place, with no need to ask the desktop.
    void pointerMovedTo(const QPointF& pointer);
    void screensOff();
    void screensOn();
    void outsideClick();
    void islandPress();
    // A left mouse-up; `inPanel` in panel coordinates. True when the click is swallowed.
    bool islandRelease(const QPointF& inPanel);
    // A key while the panel has focus; `modifiers` are Qt::KeyboardModifiers. True when used.
    bool handleKey(int key, int modifiers);
    void startPolling(double interval);
    void stopPolling();
    double pollInterval() const { return m_pollInterval; }
    bool polling() const { return m_timerRunning; }
    // Whether the pointer's moves can change what a poll finds (it is near the island).
    bool movesMatter() const { return m_movesMatter; }
    bool screenOff() const { return m_screenOff; }
    bool wasInIsland() const { return m_wasInIsland; }

    bool boardHasCard() const;
    bool hasSomethingToShow() const;
    bool chatHoldsCard() const;
    bool held() const;
    bool pageUnderCard() const { return m_pageUnderCard; }

signals:
    // After every mode change and every expand: the notch model refreshes `sheetOpen`.
    void islandChanged();

private:
    void boardChanged();
    void restingChanged();
    void sheetChanged();
    void applyMouseExited();
    void pollAt(const QPointF& pointer);
    void shapeChanged();
    void openOnCard();
    void log(const std::string& text) const;

    VelmorIsland& m_island;
    IslandBoard& m_board;
    IslandNeighbours& m_neighbours;
    Clock& m_clock;
    IslandWindowPort& m_window;
    std::function<void(const std::string&)> m_log;
    IslandStateMachine m_fsm;

    bool m_pageUnderCard = false;
    std::set<std::string> m_asideReasons;
    bool m_wasInIsland = false;
    bool m_pendingIslandClick = false;
    bool m_timerRunning = false;
    double m_pollInterval = 0;
    bool m_movesMatter = false;
    bool m_screenOff = false;
    Clock::Ticket m_viewReset = 0;
    Clock::Ticket m_sheetDebounce = 0;
    Clock::Ticket m_restingDebounce = 0;
};

}  // namespace velmor
