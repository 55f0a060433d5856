#pragma once
// One small thing around the body: a bubble, a sleep letter, a droplet or a splat. Inner particles
// keep their position relative to the body centre.

namespace velmor {

struct VelmorParticle {
    enum class Kind { Mote, Z, Drop, Splat };
    enum class Layer { Back, Front, Inner };

    Kind k = Kind::Mote;
    Layer L = Layer::Front;
    double x = 0;
    double y = 0;
    double vx = 0;
    double vy = 0;
    double r = 0;
    double life = 0;
    double age = 0;
    double seed = 0;
    double w0 = 0;
};

}  // namespace velmor
