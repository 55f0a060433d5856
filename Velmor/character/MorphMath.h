#pragma once
// Small numeric helpers that the morph's shapes, draws and motion share.

#include <algorithm>
#include <numbers>

#include "Velmor/character/AV.h"

namespace velmor::morph {

inline constexpr double kPi = std::numbers::pi;

inline double clamp01(double x) {
    return std::clamp(x, 0.0, 1.0);
}

inline double smooth(double x) {
    return AV::smoothstep(x);
}

}  // namespace velmor::morph
