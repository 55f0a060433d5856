#pragma once
// The island's amber count pill, drawn the same on the compact count and on a page chip.

#include <QRectF>

class QFont;
class QPainter;

namespace velmor {

// Draws `count` centred in an amber pill filling `pill`, with a 10-pixel bold cut of `base`.
void paintIslandBadge(QPainter& painter, const QRectF& pill, int count, const QFont& base);

}  // namespace velmor
