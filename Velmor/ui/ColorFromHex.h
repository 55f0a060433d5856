#pragma once
// Colour from "#RRGGBB" text: every "#" at either end is removed, the rest is read as an unsigned
// 64-bit hex number (one leading "+" allowed) and its low 24 bits give red, green and blue.
// Anything that does not parse gives opaque black; there is no short form and no alpha.

#include <QColor>
#include <string_view>

namespace velmor {

QColor colorFromHex(std::string_view text);

}  // namespace velmor
