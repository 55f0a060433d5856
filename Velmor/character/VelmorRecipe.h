#pragma once
// How one change of mood plays: the springs of body and face, when and how fast the colours cross
// over, whether the eyes blink or close late, and the keyframed actions on top.

#include <optional>
#include <span>
#include <string_view>

#include "Velmor/character/AV.h"
#include "Velmor/character/VelmorMood.h"

namespace velmor {

struct VelmorRecipe {
    struct Action {
        std::string_view key;  // "sq", "lookY", "eyeR", "hop" or "tip"
        std::span<const AV::Key> track;
    };

    double w = 8;
    double z = 0.6;
    double cw = 4;
    double cz = 1;
    double cd = 0;
    std::optional<double> cdur;
    bool blink = false;
    std::optional<double> eyesLate;
    std::span<const Action> act;

    static VelmorRecipe none() { return {}; }
    static VelmorRecipe reduced();
    // First match of "from>to", "from>*", "*>to", "*".
    static VelmorRecipe recipe(VelmorMood from, VelmorMood to);
};

}  // namespace velmor
