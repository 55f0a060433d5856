/*
 * Keeps the last window and spots given to watch() in public fields and counts the calls, so a
 * test can read them back without a desktop.
 */
#pragma once
// Test double: records what is watched.

#include <QWindow>

#include "platform/crossings/PointerCrossings.h"

namespace velmor {

class FakePointerCrossings : public PointerCrossings {
public:
    bool active() const override { return true; }
    void watch(QWindow* w, const std::vector<Spot>& s) override {
        window = w;
        spots = s;
        ++watches;
    }
    void unwatch(QWindow* w) override {
        // Another window's unwatch leaves the record alone.
        if (w == window) {
            window = nullptr;
            spots.clear();
        }
    }

    QWindow* window = nullptr;
    std::vector<Spot> spots;
    int watches = 0;
};

}  // namespace velmor
