#pragma once
// The character's random source: the system generator, or a seeded Mulberry32 sequence that is the
// same on every run. A value type, copied into its owner and mutated there.

#include <cstdint>

namespace velmor {

struct VelmorRandom {
    std::uint32_t a = 0;
    bool system = false;

    // The next number in [0, 1).
    double next();
};

}  // namespace velmor
