/*
 * Stateless maths for animation: easing, keyframes, time-driven motion, colour mixing and fixed
 * values per mood. The keyframe, breath and glance curves all ease through smoothstep, and colours
 * pass as hex strings that are parsed, blended per channel and written back. Since nothing is kept
 * between calls, the same time gives the same pose.
 */
#include "Velmor/character/AV.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <numbers>

namespace velmor::AV {

namespace {

int hexDigit(unsigned char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// An incomplete or non-hex pair counts as 0, so malformed colours darken instead of failing.
int pair(std::string_view s, std::size_t at) {
    if (s.size() < at + 2) return 0;
    const int hi = hexDigit(static_cast<unsigned char>(s[at]));
    const int lo = hexDigit(static_cast<unsigned char>(s[at + 1]));
    return hi < 0 || lo < 0 ? 0 : hi * 16 + lo;
}

double fract(double v) {
    return v - std::floor(v);
}

}  // namespace

double smoothstep(double x) {
    if (!(x > 0)) return 0;  // also NaN
    if (x >= 1) return 1;
    return (3 - 2 * x) * x * x;
}

// Brings an angle difference to its nearest equivalent within half a turn: 3.5 becomes about
// -2.78.
double wrapped(double d) {
    if (std::abs(d) > std::numbers::pi) return std::remainder(d, 2 * std::numbers::pi);
    return d;
}

// Needs at least one key, in ascending time order. A time outside the keys, before the first as
// well as after the last, gives the last key's value.
double kf(std::span<const Key> keys, double t) {
    if (keys.empty()) std::abort();
    for (std::size_t i = 0; i + 1 < keys.size(); ++i) {
        const Key& a = keys[i];
        const Key& b = keys[i + 1];
        if (a.t <= t && t <= b.t) {
            const double span = b.t - a.t;
            // Two keys at the same time would divide by zero; the later one's value is taken
            // instead.
            const double u = span > 0 ? (t - a.t) / span : 1;
            return a.v + (b.v - a.v) * smoothstep(u);
        }
    }
    return keys.back().v;
}

// Rises over the first 42% of a 4.4 cycle and falls over the rest, peaking at 1.848. Negative
// times are shifted into the same cycle.
double breath(double t) {
    double p = std::fmod(t, 4.4);
    if (p < 0) p += 4.4;
    p /= 4.4;
    if (p < 0.42) return smoothstep(p / 0.42);
    return 1 - smoothstep((p - 0.42) / 0.58);
}

VelmorPoint glance(double t) {
    const double u = t / 2.3;
    const double n = std::floor(u);
    // The move takes the first 4.5% of each 2.3 interval, about 0.1, and then the point holds
    // still.
    const double b = smoothstep((u - n) / 0.045);
    auto h = [](double m) { return fract(std::sin(12.9898 * m + 4.1) * 43758.5453) - 0.5; };
    const VelmorPoint cur{h(n), h(n + 0.37)};
    // This interval's start is the previous one's target, recomputed from its number, so the path
    // has no jump at the boundary.
    const VelmorPoint prev{h(n - 1), h(n - 1 + 0.37)};
    return {(prev.x + b * (cur.x - prev.x)) * 3.0, (prev.y + b * (cur.y - prev.y)) * 1.4};
}

// The first character is skipped unchecked: "#ff8000" gives 255, 128, 0.
std::array<int, 3> hx(std::string_view s) {
    if (s.size() <= 2) return {0, 0, 0};
    return {pair(s, 1), pair(s, 3), pair(s, 5)};
}

std::string mix(std::string_view a, std::string_view b, double t) {
    static constexpr char kDigits[] = "0123456789abcdef";
    const auto ca = hx(a);
    const auto cb = hx(b);
    // A fraction that is not a number stays on a; an infinite one saturates like a huge one.
    if (std::isnan(t)) t = 0;
    t = std::clamp(t, -1e6, 1e6);
    std::string out = "#000000";
    for (int i = 0; i < 3; ++i) {
        // Fractions outside 0 to 1 extrapolate before the clamp: from 100 to 200, 1.5 gives 250,
        // while 2 gives 300 and is held at 255.
        const double v = std::round(ca[i] + (cb[i] - ca[i]) * t);
        const int c = static_cast<int>(std::clamp(v, 0.0, 255.0));
        out[static_cast<std::size_t>(1 + 2 * i)] = kDigits[c >> 4];
        out[static_cast<std::size_t>(2 + 2 * i)] = kDigits[c & 15];
    }
    return out;
}

std::array<std::string, 3> mixP(std::span<const std::string> a, std::span<const std::string> b, double t) {
    if (a.size() < 3 || b.size() < 3) std::abort();
    return {mix(a[0], b[0], t), mix(a[1], b[1], t), mix(a[2], b[2], t)};
}

double staticClock(VelmorMood mood) {
    switch (mood) {
        case VelmorMood::Liquid:
            return 0.6;
        case VelmorMood::Thinking:
            return 0.3;
        case VelmorMood::Done:
            return 0.4;
        case VelmorMood::Urgent:
            return 0.3;
        case VelmorMood::Sleep:
            return 0;
    }
    return 0.5;
}

double staticS(VelmorMood mood) {
    switch (mood) {
        case VelmorMood::Liquid:
            return 2.0;
        case VelmorMood::Thinking:
            return 2.0;
        case VelmorMood::Done:
            return 1.75;
        default:
            return 99;
    }
}

}  // namespace velmor::AV
