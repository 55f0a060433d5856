#pragma once
// The colours the island draws with: the island's own, the board cards' palette, and the
// application palette (`VelmorInk`) for the rest.

#include <QColor>

#include "Velmor/shell/VelmorInk.h"

namespace velmor::IslandPalette {

// The island.
inline QColor text() { return QColor("#F4EFE6"); }
inline QColor dim() { return QColor("#A39D92"); }
inline QColor hoveredTab() { return QColor("#B8B2A7"); }
inline QColor lock() { return QColor("#F5A524"); }
inline QColor activityDot() { return QColor("#5aa6ff"); }
inline QColor white(double alpha) { return QColor(255, 255, 255, static_cast<int>(alpha * 255)); }

// The board cards (VelmorCardPalette).
inline QColor cardText() { return QColor("#F4EFE6"); }
inline QColor cardSoft() { return QColor("#D6D0C5"); }
inline QColor cardDim() { return QColor("#9A948A"); }
inline QColor cardAmber() { return QColor("#F5B83D"); }
inline QColor cardRed() { return QColor("#F28B82"); }
inline QColor cardGreen() { return QColor("#7BD88F"); }

// The application palette.
inline QColor inkHover() { return VelmorInk::hover(); }
inline QColor inkTitle() { return VelmorInk::title(); }
inline QColor inkSoft() { return VelmorInk::soft(); }
inline QColor inkFaint() { return VelmorInk::faint(); }
inline QColor inkAmber() { return VelmorInk::amber(); }
inline QColor inkGreen() { return VelmorInk::green(); }
inline QColor inkRed() { return VelmorInk::red(); }
inline QColor inkChosen() { return VelmorInk::chosen(); }
inline QColor inkOnChosen() { return VelmorInk::onChosen(); }

}  // namespace velmor::IslandPalette
