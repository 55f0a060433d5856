#pragma once
// One moment of a mood: 38 channel values for body and face, the outline's lobe count, the blink,
// the eye and mouth shapes, the tint and the body palette. Built fresh every frame.

#include <array>
#include <string>

#include "Velmor/character/Ch.h"
#include "Velmor/character/VelmorEyes.h"
#include "Velmor/character/VelmorMouth.h"

namespace velmor {

struct VelmorPose {
    std::array<double, Ch::kCount> c = freshChannels();
    double ripK = 5;
    double blink = 1;
    VelmorEyes eyes = VelmorEyes::Open;
    VelmorMouth mouth = VelmorMouth::Smile;
    std::string tint = "#5aa6ff";
    std::array<std::string, 3> col = {"#34416c", "#171d34", "#0a0d19"};

    double& operator[](int i) { return c[static_cast<std::size_t>(i)]; }
    double operator[](int i) const { return c[static_cast<std::size_t>(i)]; }

    static constexpr std::array<double, Ch::kCount> freshChannels() {
        std::array<double, Ch::kCount> d{};
        d[Ch::sx] = 1;
        d[Ch::sy] = 1;
        d[Ch::tip] = 9;
        d[Ch::eyeR] = 4;
        d[Ch::faceA] = 1;
        d[Ch::glowY] = 0.9;
        d[Ch::shine] = 1;
        return d;
    }
};

}  // namespace velmor
