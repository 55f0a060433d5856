#pragma once
// Pointer moves and button presses anywhere on the screen, not only over the application's own
// windows. Handlers run on the main thread; a burst of moves read at once is one call, and the
// handler reads the pointer itself (pointer()). Where the desktop offers no such events, active()
// is false and nothing is reported.

#include <functional>
#include <memory>
#include <optional>

class QPoint;
class QWindow;

namespace velmor {

class PointerMonitor {
public:
    struct Handlers {
        std::function<void()> moved;
        // A left or right press. `ownWindow` is this application's window under the pointer
        // (a menu, a dialog, a panel), or null when the press went to another program.
        std::function<void(QWindow* ownWindow)> pressed;
    };

    virtual ~PointerMonitor() = default;
    virtual bool active() const = 0;
    virtual void setHandlers(Handlers handlers) = 0;
    // Whether moves are wanted (they are at first). While not, the desktop sends none, so a moving
    // pointer wakes nothing. `every`: the least time in seconds between two reports; the moves in
    // between wait on the connection and come as one report (0: every burst as it arrives).
    virtual void watchMoves(bool on, double every = 0) = 0;
    // Where the pointer is, in the application's coordinates. In the moved handler, the place the
    // last move carried when it carried one (a move over the desktop's background); otherwise the
    // desktop is asked, a round trip on the monitor's own connection that wakes no other thread.
    // None while inactive.
    virtual std::optional<QPoint> pointer() = 0;
};

std::unique_ptr<PointerMonitor> makePointerMonitor();

// The topmost visible window of this application that takes a press at the global point `at`:
// inside its frame and, when it has one, its mask. Null when none does.
QWindow* ownWindowAt(const QPoint& at);

}  // namespace velmor
