#pragma once
// The shapes of the library pages' labels (inkLabel). The pages' cards and rows are styled
// buttons and scroll views, whose style sheets would draw a label in their own colour: every
// label holds its own.

#include "Velmor/ui/InkText.h"

namespace velmor {

constexpr InkLabel kLibraryLine{.holdsColour = true};
constexpr InkLabel kLibraryLines{.wrap = true, .holdsColour = true};
// One line cut at its end, as wide as its row gives it; the page gives it its whole words as the
// tooltip.
constexpr InkLabel kLibraryCut{.elide = Qt::ElideRight, .narrows = true, .holdsColour = true};

}  // namespace velmor
