#pragma once
// Pointer moves and button presses anywhere on the screen, not only over the application's own
// windows. Handlers run on the main thread; a burst of moves read at once is one call, and the
// handler reads the pointer itself. Where the desktop offers no such events, active() is false
// and nothing is reported.

#include <functional>
#include <memory>

namespace velmor {

class PointerMonitor {
public:
    struct Handlers {
        std::function<void()> moved;
        // A left or right press.
        std::function<void()> pressed;
    };

    virtual ~PointerMonitor() = default;
    virtual bool active() const = 0;
    virtual void setHandlers(Handlers handlers) = 0;
};

std::unique_ptr<PointerMonitor> makePointerMonitor();

}  // namespace velmor
