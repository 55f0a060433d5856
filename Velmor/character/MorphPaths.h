#pragma once
// Point lists to path commands, and a traced outline resampled to the engine's 112 points. The
// command lists come from the thread's MPool.

#include <span>
#include <vector>

#include "Velmor/character/MData.h"

namespace velmor::morph {

// The closed Catmull-Rom curve through the points; fewer than three give nothing.
std::vector<MCmd> smoothCmds(std::span<const VelmorPoint> pts);
// A curve from the first point to the last through the midpoints; fewer than two give nothing.
std::vector<MCmd> openSmoothCmds(std::span<const VelmorPoint> pts);
// The closed polygon; none for no points.
std::vector<MCmd> polyCmds(std::span<const VelmorPoint> pts);
// 112 points evenly along the closed outline, index 56 at the bottom point nearest x and index 0
// half the perimeter away. Fewer than two points give 112 copies of the one point, or of (0, 0).
std::vector<VelmorPoint> resample(std::span<const VelmorPoint> pts, double x);
// The same into `out`, reusing its storage.
void resampleInto(std::span<const VelmorPoint> pts, double x, std::vector<VelmorPoint>& out);

}  // namespace velmor::morph
