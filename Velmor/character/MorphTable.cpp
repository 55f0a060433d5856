/*
 * Holds the constant rows that describe each form's look and timing, and reads keyframe tracks.
 * The rows are built together on first use into arrays indexed by the form's number, and the
 * lookups return pointers or references into them, so callers share one copy and must not free it.
 * A form without an entry gives null, except that the face lookup falls back to a default face.
 * The angle table and the ranks made from it set the point order that the shape builders rely on.
 */
#include "Velmor/character/MorphTable.h"

#include <cmath>
#include <numbers>

#include "Velmor/character/AV.h"

namespace velmor::morph {

namespace {

// The enum's own number is the index, so its values have to stay within the 9 places of the arrays
// in Rows.
std::size_t slot(VelmorForm form) {
    return static_cast<std::size_t>(form);
}

// Passes its values by position, so the order here must match the order of MFace's fields. Most
// are plain doubles, and a swap would compile without a word.
MFace face(double r, double gap, double lid, double tilt, double low, double shut, double mw, double mc,
           double mo, double ow, double wave, double eyH, const char* col) {
    return MFace{r, gap, lid, tilt, low, shut, mw, mc, mo, ow, wave, eyH, col};
}

// An unset place means the form has no entry, which the lookups below turn into null.
struct Rows {
    std::array<std::optional<MFormDef>, 9> forms;
    std::array<std::optional<MHL>, 9> hl;
};

Rows build() {
    using K = std::vector<MKey>;
    // Pairs of time and value. These tracks start and end at 0, and the end matters because
    // morphKf holds the last value: a track ending elsewhere would leave its offset in place for
    // good.
    const K sharp = {{0, 0}, {0.08, 0.08}, {0.2, -0.12}, {0.34, 0.03}, {0.46, 0}};
    // Read at 0.15, this track is half way between 0.08 and 0.22, so it gives 0.08 - 0.13 * 0.5 =
    // 0.015.
    const K quick = {{0, 0}, {0.08, 0.08}, {0.22, -0.05}, {0.36, 0}};
    const K soft = {{0, 0}, {0.08, 0.06}, {0.24, 0.1}, {0.5, 0.02}, {0.7, 0}};
    const K alert = {{0, 0}, {0.08, 0.05}, {0.18, 0}};
    // Fills in the four numbers of lin and leaves rad untouched; the helper after it does the
    // opposite with three numbers. The stops of the rows below run in rising order from 0 to 1.
    auto lin = [](double a, double b, double c, double d, std::vector<MSkinStop> stops) {
        MSkin s;
        s.lin = std::array<double, 4>{a, b, c, d};
        s.stops = std::move(stops);
        return s;
    };
    auto rad = [](double a, double b, double c, std::vector<MSkinStop> stops) {
        MSkin s;
        s.rad = std::array<double, 3>{a, b, c};
        s.stops = std::move(stops);
        return s;
    };
    Rows rows;
    // Stores the row under its form's number, so the order of the calls is free and a second call
    // for one form would replace the first.
    auto row = [&rows](VelmorForm f, MFormDef def) { rows.forms[slot(f)] = std::move(def); };
    row(VelmorForm::Flame, {"#ff6a1a", 0.75, 7, 0.5, 6.2, 0.72, 0, true, MLead::Base, std::nullopt, false,
                            sharp, 0, face(3.4, 8.4, 0.12, -0.2, 0, 0, 2.1, 0, 0, 1, 0, 1, "#141a33"),
                            lin(0, 89, 0, 18,
                                {{0, "#1a1f3d", 1},
                                 {0.05, "#1c2040", 1},
                                 {0.11, "#6e1e1a", 1},
                                 {0.18, "#c2381e", 1},
                                 {0.28, "#ec5a28", 1},
                                 {0.47, "#f66a2a", 1},
                                 {0.66, "#ff8a2e", 1},
                                 {0.85, "#ffab40", 1},
                                 {1, "#ffc65c", 1}}),
                            std::nullopt, std::nullopt});
    row(VelmorForm::Water,
        {"#5fb0ef", 0.4, 7, 0.5, 6.4, 0.72, 0.5, false, MLead::Tip, std::nullopt, true, quick, 1,
         face(3.7, 9.4, 0.06, 0, 0.22, 0, 2.2, 1.7, 0, 1, 0, 1, "#0f1530"),
         rad(0.4, 0.28, 0.85, {{0, "#a9d8f6", 0.94}, {0.48, "#2f78c4", 0.9}, {1, "#1d4f94", 0.96}}),
         std::nullopt, std::nullopt});
    row(VelmorForm::Cloud,
        {"#c9cff0", 0.3, 5, 0.72, 4.6, 0.8, 0, true, MLead::Tip, std::nullopt, false, soft, 0.3,
         face(3.6, 8.6, 1, 0, 0, 1, 1.8, 1.1, 0, 1, 0, 1, "#141a33"),
         rad(0.42, 0.18, 0.9,
             {{0, "#ffffff", 1}, {0.5, "#f0f1f8", 1}, {0.8, "#c4c8e0", 1}, {1, "#9ca2c8", 1}}),
         std::nullopt, std::nullopt});
    row(VelmorForm::Steam, {"#ff4a3a", 0.5, 6.5, 0.45, 6, 0.6, 0, false, MLead::Tip, std::nullopt, false,
                            quick, 0.8, face(3.8, 9.6, 0.32, 0.55, 0, 0, 2.4, -1.4, 0, 1, 0, 1, "#eef1fb"),
                            lin(0, 88, 0, 24,
                                {{0, "#4a1220", 1},
                                 {0.32, "#97384c", 1},
                                 {0.6, "#c8606c", 1},
                                 {0.84, "#ecd3d9", 0.96},
                                 {1, "#f8f0f2", 0.9}}),
                            std::nullopt, std::nullopt});
    // The one row that sets the second lead, which the other forms leave empty.
    row(VelmorForm::Wax,
        {"#e0a040", 0.2, 4, 0.8, 3.7, 0.85, 0.3, false, MLead::Even, MLead::Even, false, soft, 0,
         face(3.7, 9, 0.6, -0.11, 0, 0, 1.7, 0.5, 1, 2.8, 0, 1, "#141a33"),
         rad(0.42, 0.3, 0.9,
             {{0, "#eab14a", 0.96}, {0.45, "#c9851a", 0.95}, {0.82, "#94560c", 0.96}, {1, "#cf9536", 0.97}}),
         0.16, std::nullopt});
    row(VelmorForm::Letter, {"#5a6cb0", 0.2, 7, 0.55, 6.4, 0.75, 0, true, MLead::Tip, std::nullopt, false,
                             quick, 1, face(3.4, 8.6, 0, 0, 0.18, 0, 2.2, 1.7, 0, 1, 0, 1, "#eef1fb"),
                             lin(0, 44, 0, 90, {{0, "#1e2547", 1}, {1, "#141a33", 1}}), std::nullopt, 0.42});
    row(VelmorForm::Alert,
        {"#f2a93b", 0.6, 9, 0.6, 8, 0.75, 0, false, MLead::Tip, std::nullopt, false, alert, 0.5,
         face(2.6, 5.4, 0, 0, 0, 0, 2.8, 0, 0, 1, 0, 1.12, "#141a33"),
         lin(0, 88, 0, 12, {{0, "#e8a330", 1}, {0.5, "#f8b840", 1}, {1, "#ffd45e", 1}}), std::nullopt, 0.26});
    row(VelmorForm::Hourglass,
        {"#8f9ccc", 0.22, 6.4, 0.62, 5.8, 0.75, 0.4, true, MLead::Tip, std::nullopt, false, sharp, 1,
         face(2.8, 6.2, 0.1, 0, 0, 0, 1.6, 0, 0, 1, 0, 1, "#eef1fb"),
         rad(0.32, 0.22, 0.95, {{0, "#5e6a9c", 0.6}, {0.6, "#2e3866", 0.75}, {1, "#161c3c", 0.92}}),
         std::nullopt, 0.32});
    using P = std::array<double, 2>;
    // Flame and wax get no entry, so highlightOf returns null for them. Water, steam and cloud
    // have an entry without a first point, so a reader must test that part on its own.
    rows.hl[slot(VelmorForm::Alert)] = MHL{P{50, 25}, P{-2.95, -2.05}, 0.76};
    rows.hl[slot(VelmorForm::Hourglass)] = MHL{P{50, 33}, P{-3.0, -2.2}, 0.8};
    rows.hl[slot(VelmorForm::Letter)] = MHL{P{50, 64}, P{-2.85, -2.45}, 0.86};
    rows.hl[slot(VelmorForm::Water)] = MHL{std::nullopt, P{-2.75, -1.95}, std::nullopt};
    rows.hl[slot(VelmorForm::Steam)] = MHL{std::nullopt, P{-2.75, -1.95}, std::nullopt};
    rows.hl[slot(VelmorForm::Cloud)] = MHL{std::nullopt, P{-2.6, -1.9}, 0.8};
    return rows;
}

// The local static is built by the first caller while other threads wait. Pointers into it stay
// good while the program runs, since nothing changes the rows afterwards.
const Rows& rows() {
    static const Rows r = build();
    return r;
}

}  // namespace

// Null has to be tested before use: rest has no row.
const MFormDef* formDef(VelmorForm form) {
    const auto& row = rows().forms[slot(form)];
    return row ? &*row : nullptr;
}

const MHL* highlightOf(VelmorForm form) {
    const auto& hl = rows().hl[slot(form)];
    return hl ? &*hl : nullptr;
}

const std::array<double, kOutline>& angles() {
    static const std::array<double, kOutline> a = [] {
        std::array<double, kOutline> out{};
        for (std::size_t i = 0; i < kOutline; ++i) {
            // One step is a 112th of a turn, starting at the top: index 28 is the right side, 56
            // the bottom, 84 the left. The values run on past pi up to nearly 3 pi / 2, so
            // differences between angles need AV::wrapped.
            out[i] = double(i) * 2 * std::numbers::pi / double(kOutline) - std::numbers::pi / 2;
        }
        return out;
    }();
    return a;
}

const std::array<double, kOutline>& fromTop() {
    static const std::array<double, kOutline> r = [] {
        std::array<double, kOutline> out{};
        for (std::size_t i = 0; i < kOutline; ++i) {
            // Wrapping turns the left side negative and the absolute value mirrors it onto the
            // right. Index 84 gives 3 pi / 2 from the top, wrapped to -pi / 2, so 0.5, the same as
            // index 28; the top is 0 and the bottom 1.
            out[i] = std::abs(AV::wrapped(angles()[i] + std::numbers::pi / 2)) / std::numbers::pi;
        }
        return out;
    }();
    return r;
}

const MFace& faceOf(VelmorForm form) {
    // Static, so the reference returned for a form without a row stays valid after the call.
    static const MFace plain;
    const MFormDef* def = formDef(form);
    return def ? def->face : plain;
}

// Finds the first pair of keys around t and eases between their values, so the speed drops to zero
// at each key.
double morphKf(double t, std::span<const MKey> keys) {
    if (keys.empty()) return 0;
    // Written as a negation so that a time that is not a number also gives the first value.
    if (!(t > keys.front().t)) return keys.front().v;
    for (std::size_t i = 0; i + 1 < keys.size(); ++i) {
        const MKey& a = keys[i];
        const MKey& b = keys[i + 1];
        if (a.t <= t && t <= b.t) {
            const double span = b.t - a.t;
            // The test keeps two keys at the same time from dividing zero by zero; such a pair
            // gives the later value.
            const double u = span > 0 ? (t - a.t) / span : 1;
            return a.v + (b.v - a.v) * AV::smoothstep(u);
        }
    }
    return keys.back().v;
}

}  // namespace velmor::morph
