#pragma once
// What keeps each form alive between frames: one step of a layer's motion state per frame (flame
// licks, steam domes and puffs, the wax sag and drip, the letter's flap and card, the alert's dot
// and heartbeat, the hourglass sand), and the steam puffs that outlive their layer.
//
// Random draws go through the character's own source in the order written, also where a drawn
// value is then not used (under reduced motion), so a seeded character repeats its morphs.

#include <optional>
#include <span>
#include <vector>

#include "Velmor/character/MData.h"
#include "Velmor/character/MLayer.h"
#include "Velmor/character/VelmorTheme.h"

namespace velmor {

class VelmorCharacter;

struct Puff {
    double age = 0, life = 0;
    double x = 0, y = 0, vx = 0, vy = 0;
    double r0 = 0, ph = 0;
    bool nb = false, wide = true, ex = false;
    std::optional<double> y0;
};

namespace morph {

inline constexpr std::size_t kMaxPuffs = 40;
inline constexpr std::size_t kDrawnPuffs = 36;

struct MotionContext {
    VelmorCharacter& base;
    bool reduceMotion = false;
    bool small = false;
    std::vector<Puff>& puffs;
};

// One step of the layer's form; prev is the form's outline of the previous frame.
void tick(MLayer& layer, double dt, std::optional<std::span<const VelmorPoint>> prev, MotionContext& ctx);
void tickHourglass(MLayer& layer, double dt, MotionContext& ctx);
// The layer has just stopped being the target: steam sends its puffs up and out.
void exitForm(const MLayer& layer, MotionContext& ctx);
// Appends unless 40 puffs live already.
void spawn2(std::vector<Puff>& puffs, const Puff& puff);
// Moves and fades the puffs and writes the vapour into `data`.
void particles(double dt, MData& data, MotionContext& ctx, VelmorTheme theme);
// The heap in the hourglass's lower bulb for a drain.
double heap(double x, double drain);

}  // namespace morph
}  // namespace velmor
