/*
 * Turns a mood and its clocks into the channels, eyes, mouth and tint of one pose. The mood's
 * function writes straight into the pose it is given and leaves whatever it does not set as it
 * was, so the caller must hand over a fresh one. Nothing is kept between calls.
 */
#include "Velmor/character/VelmorPoses.h"

#include <cmath>
#include <numbers>

#include "Velmor/character/AV.h"

namespace velmor::VelmorPoses {

namespace {
constexpr double kPi = std::numbers::pi;

// t mod period in [0, period); adding the period only to negative remainders keeps exact phases exact.
double phase(double t, double period) {
    const double r = std::fmod(t, period);
    return r < 0 ? r + period : r;
}
}  // namespace

// Dips from 1 to 0.1 and back over the first 0.18 s of each period: at q = 0.09 the sine is 1 and
// the result 0.1.
double blinkPulse(double u, double P) {
    const double q = phase(u, P);
    return q < 0.18 ? 1 - 0.9 * std::sin(kPi * q / 0.18) : 1;
}

void liquid(VelmorPose& p, double t, double) {
    const double b = AV::breath(t);
    const double a = AV::breath(t - 0.35);
    p[Ch::sy] = 1 + 0.026 * (2 * b - 1);
    p[Ch::sx] = 1 / std::pow(p[Ch::sy], 0.8);
    p[Ch::tip] = 9 + 1.4 * (2 * a - 1);
    p[Ch::wob] = 0.75;
    p.ripK = 5;
    p[Ch::wobP] = -1.3 * t;
    p[Ch::orbit] = 1;
    p[Ch::orbitA] = 1.3 * t;
    p[Ch::glanceK] = 1;
    // The second period is three times the first, so every third blink is a double one: pulses
    // start at t = 3.3, 7.9 and 12.5, and the extra one at 12.8.
    p.blink = blinkPulse(t + 1.3, 4.6) * blinkPulse(t + 1, 13.8);
}

void thinking(VelmorPose& p, double t, double s) {
    const double ph = phase(s, 4.5) / 4.5;
    // In each 4.5 s cycle g peaks at 3.42 s and pulls the body down, just before f peaks at 3.69 s
    // and stretches it.
    const double f = std::exp(-(ph - 0.82) * (ph - 0.82) / 0.0016);
    const double g = std::exp(-(ph - 0.76) * (ph - 0.76) / 0.001225);
    p[Ch::sy] = 1.035 + 0.13 * f - 0.11 * g - 0.015 * std::sin(-2.6 * t);
    p[Ch::sx] = 1 / std::pow(p[Ch::sy], 0.8);
    p[Ch::tip] = 10 + 4 * f;
    p[Ch::wob] = 1.1;
    p.ripK = 5;
    p[Ch::wobP] = -2.6 * t;
    p[Ch::orbit] = 1;
    // The floor term adds 1.6 for each finished cycle, just what the smoothstep has added by ph
    // 0.86, so the angle does not jump when ph wraps to 0.
    p[Ch::orbitA] = 1.6 * std::floor(s / 4.5) + 0.9 * std::sin(0.8 * t) + 1.9 * t +
                    1.6 * AV::smoothstep((ph - 0.74) / 0.12);
    p[Ch::lookY] = -0.8 - f;
    p.mouth = VelmorMouth::Purse;
    p.tint = "#5aa6ff";
    p[Ch::tintK] = 0.8 + 0.2 * f;
    p[Ch::glowY] = 0.5 + 0.04 * std::sin(-1.3 * t);
    p[Ch::glow] = 0.32 + 0.08 * std::sin(2.1 * t) + 0.45 * f;
    p[Ch::glanceK] = 0.6 * (1 - f);
    p.blink = blinkPulse(t + 1.3, 5);
}

void done(VelmorPose& p, double t, double s) {
    p[Ch::wob] = 0.5;
    p.ripK = 4;
    p[Ch::wobP] = 3 * t;
    // Here ph is in seconds, not a fraction: a crouch until 0.22, a stretch until 0.3, the hop
    // from 0.26 to 0.86, then a landing that rings out before 2.
    const double ph = phase(s, 2);
    double e = 0;
    double f = 0;
    if (ph < 0.22) {
        e = 0.2 * AV::smoothstep(ph / 0.22);
    } else if (ph < 0.3) {
        e = 0.2 - 0.42 * AV::smoothstep((ph - 0.22) / 0.08);
    }
    if (ph >= 0.26 && ph < 0.86) {
        const double u = (ph - 0.26) / 0.6;
        const double h = std::sin(kPi * u);
        p[Ch::hop] = 16 * h;
        p[Ch::lean] = 0.05 * std::sin(2 * kPi * u);
        // Positive e flattens the body and negative e stretches it. At the top of the hop h is 1
        // and e is 0, so the switch to the 0.7 factor causes no jump.
        if (ph >= 0.3) e = -0.22 * (1 - h) * (u < 0.5 ? 1 : 0.7);
    }
    if (ph >= 0.86) {
        const double q = ph - 0.86;
        f = std::exp(-4 * q);
        p[Ch::wob] = 0.5 + 1.2 * f;
        e = 0.26 * std::exp(-6.5 * q) * std::cos(17 * q);
    }
    p[Ch::sy] = 1 - e;
    p[Ch::sx] = 1 / std::pow(1 - e, 0.8);
    p.eyes = VelmorEyes::Happy;
    p.mouth = VelmorMouth::Big;
    p.tint = "#4fd18b";
    p[Ch::glow] = 0.35 + 0.5 * f;
    p[Ch::tintK] = 0.75 + 0.25 * f;
    p[Ch::glowY] = 0.75 - 0.25 * f;
}

void urgent(VelmorPose& p, double t) {
    // A fraction of the 2.4 s cycle: a dips the body first, two hops of 7 follow, and f and h
    // squash it around the landings at 0.22 and 0.38.
    const double ph = phase(t, 2.4) / 2.4;
    const double a = ph < 0.07 ? std::sin(kPi * ph / 0.07) : 0;
    if (ph >= 0.07 && ph < 0.21) {
        p[Ch::hop] = 7 * std::sin((ph - 0.07) * kPi / 0.14);
    } else if (ph >= 0.24 && ph < 0.38) {
        p[Ch::hop] = 7 * std::sin((ph - 0.24) * kPi / 0.14);
    } else {
        p[Ch::hop] = 0;
    }
    const double f = std::exp(-(ph - 0.22) * (ph - 0.22) / 0.000625);
    const double h = std::exp(-(ph - 0.38) * (ph - 0.38) / 0.0009);
    p[Ch::sy] = 1.12 - 0.11 * a - 0.13 * (f + h);
    p[Ch::sx] = 0.92 + 0.09 * a + 0.11 * (f + h);
    p[Ch::wob] = 0.4 + 1.6 * std::exp(-(ph - 0.46) * (ph - 0.46) / 0.0064);
    p.ripK = 4;
    p[Ch::wobP] = 3 * t;
    p.tint = "#f5b83d";
    p[Ch::tintK] = 1;
    p[Ch::glow] = 0.75 + 0.25 * std::sin(5 * t);
    p.mouth = VelmorMouth::Closed;
    p[Ch::eyeR] = 4.4;
    p.blink = blinkPulse(t + 2, 6);
}

void sleep(VelmorPose& p, double t, double) {
    const double ph = phase(t, 6.2) / 6.2;
    // Breathes in over 42% of the cycle and out over the rest, about 2.6 s against 3.6 s; both
    // halves meet at 1.
    const double b = ph < 0.42 ? AV::smoothstep(ph / 0.42) : 1 - AV::smoothstep((ph - 0.42) / 0.58);
    const double c = AV::breath(0.7 * t - 0.5);
    p[Ch::sy] = 1 + 0.012 * (2 * b - 1);
    p[Ch::sx] = 1 / std::pow(p[Ch::sy], 0.8);
    p[Ch::tip] = 9 + 0.5 * (2 * c - 1);
    p[Ch::tipA] = 0.08;
    p[Ch::wob] = 0.3;
    p.ripK = 4;
    p[Ch::wobP] = -0.45 * t;
    p.eyes = VelmorEyes::Closed;
    p.mouth = VelmorMouth::Tiny;
    p[Ch::lookY] = 0.7;
    p[Ch::shine] = 0.9;
}

void apply(VelmorMood mood, VelmorPose& p, double t, double s) {
    switch (mood) {
        case VelmorMood::Liquid:
            liquid(p, t, s);
            break;
        case VelmorMood::Thinking:
            thinking(p, t, s);
            break;
        case VelmorMood::Done:
            done(p, t, s);
            break;
        case VelmorMood::Urgent:
            urgent(p, t);
            break;
        case VelmorMood::Sleep:
            sleep(p, t, s);
            break;
    }
}

}  // namespace velmor::VelmorPoses
