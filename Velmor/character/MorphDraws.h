#pragma once
// The primitives each form adds to its layer output beyond its body: the flame's inner tongues and
// floor glow, the cloud's underside and sheen, the wax's glow, rim, shine and pool of light, the
// water's inner rim and side highlight, and the letter's flap, card and folds. dx and dy are the
// drop's sideways shift and lift of this frame.

#include <span>

#include "Velmor/character/MData.h"
#include "Velmor/character/MLayer.h"
#include "Velmor/character/Shape.h"
#include "Velmor/character/VelmorTheme.h"

namespace velmor::morph {

void flameDraw(const Shape& shape, const MLayer& layer, double T, double dx, double dy, VelmorTheme theme,
               MLayerOut& out);
void cloudDraw(const Shape& shape, const MLayer& layer, double dx, double dy, VelmorTheme theme,
               MLayerOut& out, MData& data);
void waxDraw(const Shape& shape, const MLayer& layer, std::span<const VelmorPoint> pts, double dx, double dy,
             VelmorTheme theme, MLayerOut& out, MData& data);
void waterDraw(std::span<const VelmorPoint> pts, double x0, double x1, double y0, double y1, MLayerOut& out);
void letterDraw(const Shape& shape, const MLayer& layer, double dx, double dy, MLayerOut& out);
// Also keeps the glass's draw-in values in the layer's state for its exit.
void hourglassDraw(const Shape& shape, MLayer& layer, double dx, double dy, MLayerOut& out);

}  // namespace velmor::morph
