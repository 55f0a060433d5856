#include "Velmor/character/VelmorRandom.h"

#include <random>

namespace velmor {

double VelmorRandom::next() {
    if (system) {
        // One engine per thread, seeded once from the device; the character lives on the main thread.
        thread_local std::mt19937_64 engine{std::random_device{}()};
        return std::uniform_real_distribution<double>(0.0, 1.0)(engine);
    }
    a += 0x6D2B79F5u;
    std::uint32_t t = a;
    t = (t ^ (t >> 15)) * (t | 1u);
    t ^= t + (t ^ (t >> 7)) * (t | 61u);
    return static_cast<double>(t ^ (t >> 14)) / 4294967296.0;
}

}  // namespace velmor
