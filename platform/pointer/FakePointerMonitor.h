#pragma once
// Test double: a test reports moves and presses by hand.

#include "platform/pointer/PointerMonitor.h"

namespace velmor {

class FakePointerMonitor : public PointerMonitor {
public:
    bool active() const override { return true; }
    void setHandlers(Handlers h) override { handlers = std::move(h); }
    void watchMoves(bool on, double seconds) override {
        watching = on;
        every = seconds;
    }
    // A move reaches the handler only while moves are watched, as the desktop sends none otherwise.
    void move() {
        if (watching && handlers.moved) handlers.moved();
    }
    void press(QWindow* ownWindow = nullptr) {
        if (handlers.pressed) handlers.pressed(ownWindow);
    }

    Handlers handlers;
    bool watching = true;
    double every = 0;
};

}  // namespace velmor
