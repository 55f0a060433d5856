#pragma once
// One row of the morph form table and its companions: which part of the outline leads a bend, a
// form's face, its body gradient and where its gloss sits. Plain values, built once.

#include <array>
#include <optional>
#include <string>
#include <vector>

namespace velmor {

// Which part of the outline moves first when a form bends the drop.
enum class MLead { Base, Tip, Even };

struct MFace {
    double r = 4;
    double gap = 10;
    double lid = 0;
    double tilt = 0;
    double low = 0;
    double shut = 0;
    double mw = 2.6;
    double mc = 2.2;
    double mo = 0;
    double ow = 1;
    double wave = 0;
    double eyH = 1;
    std::string col = "#eef1fb";
    friend bool operator==(const MFace&, const MFace&) = default;
};

struct MSkinStop {
    double at = 0;
    std::string col;
    double opacity = 1;
};

// Exactly one of `lin` (x values relative to the centre line x = 50) and `rad` (relative to the
// body's box) is set.
struct MSkin {
    std::optional<std::array<double, 4>> lin;
    std::optional<std::array<double, 3>> rad;
    std::vector<MSkinStop> stops;
};

struct MKey {
    double t = 0;
    double v = 0;
};

struct MFormDef {
    std::string glow;
    double glowOp = 0;
    double wi = 0;
    double zi = 0;
    double wo = 0;
    double zo = 0;
    double clear = 0;
    bool down = false;
    MLead lead = MLead::Tip;
    std::optional<MLead> leadOut;
    bool fromRest = false;
    std::vector<MKey> ant;
    double gloss = 0;
    MFace face;
    MSkin skin;
    std::optional<double> edge;
    std::optional<double> hold;
};

// Where a form's glossy highlight sits; unset fields take the finish step's defaults.
struct MHL {
    std::optional<std::array<double, 2>> c;
    std::optional<std::array<double, 2>> a;
    std::optional<double> i;
};

}  // namespace velmor
