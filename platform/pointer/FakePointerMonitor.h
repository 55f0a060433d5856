#pragma once
// Test double: a test reports moves and presses by hand.

#include <QPoint>

#include "platform/pointer/PointerMonitor.h"

namespace velmor {

class FakePointerMonitor : public PointerMonitor {
public:
    bool active() const override { return activeNow; }
    void setHandlers(Handlers h) override { handlers = std::move(h); }
    void watchMoves(bool on, double seconds) override {
        watching = on;
        every = seconds;
    }
    // A move reaches the handler only while moves are watched, as the desktop sends none otherwise.
    void move() {
        if (watching && handlers.moved) handlers.moved();
    }
    // A move to `to`, which pointer() then answers.
    void moveTo(QPoint to) {
        at = to;
        move();
    }
    std::optional<QPoint> pointer() override {
        ++asked;
        return at;
    }
    void press(QWindow* ownWindow = nullptr) {
        if (handlers.pressed) handlers.pressed(ownWindow);
    }

    Handlers handlers;
    // False: as on a desktop that reports no moves.
    bool activeNow = true;
    bool watching = true;
    double every = 0;
    // None: pointer() answers none, and the island reads the pointer from Qt.
    std::optional<QPoint> at;
    int asked = 0;
};

}  // namespace velmor
