#pragma once
// The board's moments: wall-clock time points (they are written to the session log and shown as
// hours and minutes).

#include <chrono>

namespace velmor {

using BoardTime = std::chrono::system_clock::time_point;

// Seconds since 1970 with fraction, as the session log writes them.
inline double unixSeconds(BoardTime t) {
    return std::chrono::duration<double>(t.time_since_epoch()).count();
}

}  // namespace velmor
