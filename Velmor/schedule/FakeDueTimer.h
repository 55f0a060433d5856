#pragma once
// Test double: remembers the moment armed; a test fires it by hand.

#include <optional>

#include "Velmor/schedule/DueTimer.h"

namespace velmor {

class FakeDueTimer : public DueTimer {
public:
    void arm(double unixSeconds, std::function<void()> fire) override {
        at = unixSeconds;
        m_fire = std::move(fire);
    }
    void cancel() override {
        at.reset();
        m_fire = nullptr;
    }
    void fire() {
        auto fire = std::move(m_fire);
        at.reset();
        if (fire) fire();
    }

    std::optional<double> at;

private:
    std::function<void()> m_fire;
};

}  // namespace velmor
