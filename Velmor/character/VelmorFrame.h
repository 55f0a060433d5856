#pragma once
// Everything one simulation step hands to the renderer: the outline, the body's bounds and centre,
// the colours, the final pose, the highlight, the face, the orbiting dots and the particles.

#include <array>
#include <string>
#include <vector>

#include "Velmor/character/VelmorParticle.h"
#include "Velmor/character/VelmorPoint.h"
#include "Velmor/character/VelmorPose.h"

namespace velmor {

struct VelmorFrame {
    static constexpr int kPoints = 56;

    struct Box {
        double x0 = 0;
        double y0 = 0;
        double x1 = 0;
        double y1 = 0;
    };
    struct Dot {
        double x = 0;
        double y = 0;
        double r = 0;
        double vx = 0;
        double vy = 0;
        bool front = false;
        std::string fill;
        double opacity = 0;
    };
    struct Shape {
        VelmorParticle::Kind kind = VelmorParticle::Kind::Mote;
        VelmorParticle::Layer layer = VelmorParticle::Layer::Front;
        double x = 0;
        double y = 0;
        double r = 0;
        double vx = 0;
        double vy = 0;
        double opacity = 0;
        double w = 0;
        double h = 0;
        double rot = 0;
    };

    std::array<VelmorPoint, kPoints> points{};
    Box box;
    VelmorPoint bc;
    double sc = 1;
    std::array<std::string, 3> col;
    std::string tint;
    bool tinted = false;
    VelmorPose B;
    VelmorPoint hc;
    VelmorPoint n;
    double rotd = 0;
    double shO = 0;
    VelmorPoint fp;
    double fx = 0;
    double fy = 0;
    double ex = 0;
    VelmorEyes eyes = VelmorEyes::Open;
    VelmorMouth mouth = VelmorMouth::Smile;
    double bl = 1;
    std::vector<Dot> dots;
    std::vector<Shape> particles;
};

}  // namespace velmor
