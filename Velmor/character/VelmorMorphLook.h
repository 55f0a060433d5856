#pragma once
// How the renderer changes the drop's own drawing while a morph form shows. The neutral look
// (the defaults) changes nothing.

#include <optional>
#include <string>

namespace velmor {

struct VelmorMorphLook {
    struct Glow {
        std::string hex;
        double opacity = 0;
    };
    struct Rim {
        std::string hex;
        double k = 1;
    };
    struct Shadow {
        double cx = 0;
        double rx = 0;
        double kC = 1;
        double kS = 1;
    };

    double bodyOpacity = 1;
    std::optional<Glow> glow;
    std::optional<Rim> rim;
    double shineK = 1;
    double dotsK = 1;
    bool hideParticles = false;
    double lightK = 1;
    std::optional<Shadow> shadow;
    bool hideFace = false;
};

}  // namespace velmor
