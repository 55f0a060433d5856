#pragma once
// How long an engine run may take before it is asked to end, and how long after that before it is
// killed. Tests shorten them.

#include <chrono>

namespace velmor {

struct EngineLimits {
    static constexpr std::chrono::milliseconds kRun{30000};
    static constexpr std::chrono::milliseconds kGrace{3000};
    // What the door sub-command allows above a stopped run for the engine's start and reaping and
    // the helper's own turn: a hung engine was answered 5.8 s after its limit on a loaded machine,
    // so twice that.
    static constexpr std::chrono::milliseconds kDoorMargin{12000};
    // How long the door sub-command waits for a door call's answer: the helper's own sentence for a
    // stopped run must arrive within it.
    static constexpr std::chrono::milliseconds kDoorWait = kRun + kGrace + kDoorMargin;

    std::chrono::milliseconds run{kRun};
    std::chrono::milliseconds grace{kGrace};
};

}  // namespace velmor
