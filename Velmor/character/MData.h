#pragma once
// One morph frame as plain values: the bent outline, a layer per showing form with its reveal mask
// and primitives, the alert's separate pieces, the face, the steam vapour and the gloss. Built
// afresh each frame by the engine and handed to the drawing. Canvas units, y down, floor y = 88.

#include <array>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "Velmor/character/VelmorForm.h"
#include "Velmor/character/VelmorPoint.h"

namespace velmor {

// A path command: move, line, quadratic, cubic, close.
struct MCmd {
    enum class Kind { M, L, Q, C, Z };
    Kind kind = Kind::Z;
    std::array<double, 6> v{};  // the command's numbers in order; the rest 0
    friend bool operator==(const MCmd&, const MCmd&) = default;

    static MCmd m(VelmorPoint p) { return {Kind::M, {p.x, p.y}}; }
    static MCmd l(VelmorPoint p) { return {Kind::L, {p.x, p.y}}; }
    static MCmd q(VelmorPoint c, VelmorPoint p) { return {Kind::Q, {c.x, c.y, p.x, p.y}}; }
    static MCmd c(VelmorPoint c1, VelmorPoint c2, VelmorPoint p) {
        return {Kind::C, {c1.x, c1.y, c2.x, c2.y, p.x, p.y}};
    }
    static MCmd z() { return {Kind::Z, {}}; }
};

// The gradients the drawing knows by name; `Skin` carries its form.
struct MGrad {
    enum class Kind { Skin, Mfi, Mfc, Msand, Mpost, Mdot };
    Kind kind = Kind::Skin;
    VelmorForm form = VelmorForm::Rest;  // only for Skin
    friend bool operator==(const MGrad&, const MGrad&) = default;
};

struct MPrim {
    struct Ellipse {
        double cx = 0, cy = 0, rx = 0, ry = 0;
        friend bool operator==(const Ellipse&, const Ellipse&) = default;
    };
    struct Body {
        friend bool operator==(const Body&, const Body&) = default;
    };
    using Geo = std::variant<std::vector<MCmd>, Ellipse, Body>;
    using Paint = std::variant<std::string, MGrad>;

    Geo geo;
    std::optional<Paint> fill;
    std::optional<Paint> stroke;
    double sw = 0;
    bool capRound = false;
    bool joinRound = false;
    double opacity = 1;
    double blur = 0;
};

// The reveal: shown inside s0·r of (cx, cy), hidden beyond s1·r, soft between.
struct MMask {
    double cx = 0, cy = 0, r = 1, s0 = 0, s1 = 0;
};

struct MLayerOut {
    struct Turn {
        double deg = 0, cx = 0, cy = 0, opacity = 1;
    };
    VelmorForm form = VelmorForm::Rest;
    double p = 0;
    double skinOpacity = 1;
    bool skinShown = false;
    MMask mask;
    double detOpacity = 1;
    double frontOpacity = 1;
    double backOpacity = 1;
    std::vector<MPrim> det;
    std::vector<MPrim> front;
    std::vector<MPrim> back;
    std::optional<Turn> detTurn;
};

struct MData {
    std::vector<VelmorPoint> points;
    std::vector<MLayerOut> layers;
    std::vector<MPrim> skinX;
    std::optional<MPrim> hl;
    std::vector<std::vector<VelmorPoint>> pieces;
    std::vector<MPrim> face;
    std::vector<MPrim> vapour;
    double vapourBlur = 0;
};

}  // namespace velmor
