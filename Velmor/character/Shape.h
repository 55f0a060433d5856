#pragma once
// A form's shape for one frame: the outline the drop bends towards (112 points, point 0 at the top,
// clockwise on screen) with the extra geometry the form's draws read.

#include <array>
#include <optional>
#include <vector>

#include "Velmor/character/VelmorPoint.h"

namespace velmor {

struct Shape {
    std::vector<VelmorPoint> pts;
    VelmorPoint face;
    std::optional<std::vector<VelmorPoint>> inner;
    std::optional<std::vector<VelmorPoint>> core;
    std::vector<std::vector<VelmorPoint>> extra;
    VelmorPoint top;
    double lift = 0;
    std::vector<std::array<double, 3>> C;
    double rx = 0, ry = 0, cy = 0;
    double rot = 0;
    double hw = 0, hh = 0;
    double fl = 0;
    double act = 0;
    double mk = 0;
};

}  // namespace velmor
