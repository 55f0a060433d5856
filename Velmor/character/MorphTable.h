#pragma once
// The morph engine's constant tables: a row per form (rest has none), the gloss table, the outline
// angles from the top clockwise on screen and each outline point's rank from the top, and the
// engine's keyframe reader. Built once on first use (thread-safe), never changed.

#include <array>
#include <span>

#include "Velmor/character/MFormDef.h"
#include "Velmor/character/VelmorForm.h"

namespace velmor::morph {

inline constexpr std::size_t kOutline = 112;
inline constexpr std::array<VelmorForm, 8> kMorphForms = {
    VelmorForm::Flame, VelmorForm::Water,  VelmorForm::Cloud, VelmorForm::Steam,
    VelmorForm::Wax,   VelmorForm::Letter, VelmorForm::Alert, VelmorForm::Hourglass};

// The row of a form; none for rest.
const MFormDef* formDef(VelmorForm form);
// The gloss placement of a form; none where the table has no entry.
const MHL* highlightOf(VelmorForm form);
const std::array<double, kOutline>& angles();
const std::array<double, kOutline>& fromTop();
// The form's face, or the default face for rest.
const MFace& faceOf(VelmorForm form);

// Keys in rising time order, read at t with eased steps: the first value at or before the first key,
// the last after the last. Unlike AV::kf it gives the first value before the first key. An empty
// track reads as 0.
double morphKf(double t, std::span<const MKey> keys);

}  // namespace velmor::morph
