#pragma once
// Test double: the setting as the test sets it, announced like a change of the desktop's.

#include "platform/motion/ReduceMotion.h"

namespace velmor {

class FakeReduceMotion : public ReduceMotion {
public:
    bool on() const override { return m_on; }
    void setChanged(std::function<void()> changed) override { m_changed = std::move(changed); }
    void set(bool on) {
        if (on == m_on) return;
        m_on = on;
        if (m_changed) m_changed();
    }

private:
    bool m_on = false;
    std::function<void()> m_changed;
};

}  // namespace velmor
