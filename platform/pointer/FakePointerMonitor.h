#pragma once
// Test double: a test reports moves and presses by hand.

#include "platform/pointer/PointerMonitor.h"

namespace velmor {

class FakePointerMonitor : public PointerMonitor {
public:
    bool active() const override { return true; }
    void setHandlers(Handlers h) override { handlers = std::move(h); }
    void move() {
        if (handlers.moved) handlers.moved();
    }
    void press(QWindow* ownWindow = nullptr) {
        if (handlers.pressed) handlers.pressed(ownWindow);
    }

    Handlers handlers;
};

}  // namespace velmor
