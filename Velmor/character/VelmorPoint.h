#pragma once
// A point or vector in the character's 100-unit design box, y downward.

namespace velmor {

struct VelmorPoint {
    double x = 0;
    double y = 0;
    friend bool operator==(const VelmorPoint&, const VelmorPoint&) = default;
};

}  // namespace velmor
