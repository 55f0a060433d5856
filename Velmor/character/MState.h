#pragma once
// A morph layer's motion state: what keeps a form alive between frames (flame licks, steam domes,
// the wax drip, the letter's flap and card, the alert's dot and beat, the hourglass sand).

#include <cstdint>
#include <optional>
#include <vector>

namespace velmor {

struct Lick {
    std::int64_t i = 0;  // 0 centre, 1 left, 2 right
    double age = 0;
    double dur = 0;
    double amp = 0;
};

struct Dome {
    double th = 0;
    double age = 0;
    double life = 0;
    double amp = 0;
    double h = 0;
    bool popped = false;
};

struct Run {
    double age = 0;
    double life = 0;
    double x = 0;
    double y = 0;
    double r = 0;
};

struct Grain {
    double x = 0, y = 0;
    double vx = 0, vy = 0;
    double gk = 1;
    double r = 0;
    int c = 0;
    int st = 0;  // 0 falling, 1 bouncing, 2 settled and sliding
    double op = 1;
    double dir = 1;
    double rt = 0, rt0 = 0;
};

struct MState {
    std::vector<Lick> licks;
    std::optional<double> nl;
    std::optional<double> np;
    double swell = 0;
    std::vector<Dome> domes;
    std::optional<double> next;
    double shake = 0;
    double sag = 0;
    std::optional<double> nr;
    std::optional<Run> run;
    double flap = 0;
    double card = 0;
    double act = 0;
    std::optional<double> card0;
    std::optional<double> flap0;
    double dotY = 0;
    double dotR = 0;
    double beat = 0;
    double beat2 = 0;
    std::optional<double> ha;
    double fill = 1;
    double drain = 0;
    bool flipping = false;
    double flipA = 0;
    double land = 0;
    double sandOp = 1;
    std::vector<Grain> gr;
    double acc = 0;
    double brk = 52.6;
    bool flow = false;
    std::optional<double> k0;
    std::optional<double> pk0;
};

}  // namespace velmor
