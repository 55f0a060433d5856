#pragma once
// The character's animation helpers: smoothstep, the wrapped angle difference, the keyframe reader,
// the breathing curve, the wandering glance, colour parsing and mixing, and the reduced-motion
// tables. Pure functions; the shape-morph engine relies on hx, mix and mixP behaving as here.

#include <array>
#include <span>
#include <string>
#include <string_view>

#include "Velmor/character/VelmorMood.h"
#include "Velmor/character/VelmorPoint.h"

namespace velmor::AV {

struct Key {
    double t = 0;
    double v = 0;
};

inline const std::array<std::string, 3> ink = {"#34416c", "#171d34", "#0a0d19"};

double smoothstep(double x);
// d wrapped into [-pi, pi] by the IEEE remainder when |d| > pi.
double wrapped(double d);

// A keyframe track in rising time order, read at t; before the first key and after the last the
// last key's value. An empty track stops the program. Not the morph engine's reader, which gives
// the first value before the first key.
double kf(std::span<const Key> keys, double t);

double breath(double t);
VelmorPoint glance(double t);

std::array<int, 3> hx(std::string_view colour);
// Colour a moved towards b by t, "#rrggbb" in lower case. t is not clamped; a fraction that is not a
// number gives a.
std::string mix(std::string_view a, std::string_view b, double t);
std::array<std::string, 3> mixP(std::span<const std::string> a, std::span<const std::string> b, double t);

// The fixed pose clock and time in mood under reduced motion.
double staticClock(VelmorMood mood);
double staticS(VelmorMood mood);

}  // namespace velmor::AV
