#pragma once
// Storage for the morph's per-frame record and shapes. The engine hands the last frame's record and
// shapes back before building the next, and the builders take their lists from here, so
// the lists keep their capacity from frame to frame and a warm frame allocates none. One per thread
// (the engine runs on the main thread); a list taken and never handed back is simply freed.

#include <array>
#include <cstddef>
#include <vector>

#include "Velmor/character/MData.h"
#include "Velmor/character/Shape.h"

namespace velmor::morph {

class MPool {
public:
    static MPool& local();

    // Empty lists, with the capacity of one handed back if any.
    std::vector<MCmd> cmds();
    std::vector<MPrim> prims();
    // A list of n points, their values unspecified.
    std::vector<VelmorPoint> points(std::size_t n);
    std::vector<std::vector<VelmorPoint>> pieces();
    std::vector<std::array<double, 3>> circles();
    // A shape with no values whose point list comes from here.
    Shape shape();

    void give(std::vector<MCmd>&& cmds);
    // Takes the primitives' command lists too.
    void give(std::vector<MPrim>&& prims);
    void give(std::vector<VelmorPoint>&& points);
    void give(std::vector<std::vector<VelmorPoint>>&& pieces);
    // Takes every list of the shape, leaving it empty.
    void give(Shape& shape);
    void give(MPrim& prim);
    // Takes every list the record holds but the vapour, which the motion refills in place; the record
    // is left empty, its own lists keeping their capacity.
    void give(MData& data);

private:
    // Lists beyond this many are freed rather than kept.
    static constexpr std::size_t kKept = 512;

    MPool();

    std::vector<std::vector<MCmd>> m_cmds;
    std::vector<std::vector<MPrim>> m_prims;
    std::vector<std::vector<VelmorPoint>> m_points;
    std::vector<std::vector<std::vector<VelmorPoint>>> m_pieces;
    std::vector<std::vector<std::array<double, 3>>> m_circles;
};

}  // namespace velmor::morph
