#pragma once
// The desktop's reduce-motion setting: read once when the desktop's settings service answers, and
// again on every change it announces. Until it answers, and on a desktop without it, motion is not
// reduced. Main thread.

#include <functional>
#include <memory>
#include <string>

namespace velmor {

class ReduceMotion {
public:
    virtual ~ReduceMotion() = default;
    // True while the desktop asks for less motion.
    virtual bool on() const = 0;
    // Called on the main thread after each change of on().
    virtual void setChanged(std::function<void()> changed) = 0;
};

// The setting of the user's session bus.
std::unique_ptr<ReduceMotion> makeReduceMotion();
// The same over the bus at `address` (a private bus in tests).
std::unique_ptr<ReduceMotion> makeReduceMotion(const std::string& address);

}  // namespace velmor
