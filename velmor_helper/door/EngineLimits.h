#pragma once
// How long an engine run may take before it is asked to end, and how long after that before it is
// killed. Tests shorten them.

#include <chrono>

namespace velmor {

struct EngineLimits {
    std::chrono::milliseconds run{30000};
    std::chrono::milliseconds grace{3000};
};

}  // namespace velmor
