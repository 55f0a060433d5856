#pragma once
// The colours the island draws with. The island's own colours and the board cards' palette are
// fixed; the few application palette colours (`VelmorInk`) are stand-ins here until the shell's
// palette is wired in.

#include <QColor>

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

// Stand-ins for VelmorInk.
inline QColor inkHover() { return white(0.05); }
inline QColor inkTitle() { return QColor("#F4EFE6"); }
inline QColor inkSoft() { return QColor("#AAA49A"); }
inline QColor inkFaint() { return QColor("#857F75"); }
inline QColor inkAmber() { return QColor("#F5B83D"); }
inline QColor inkGreen() { return QColor("#7BD88F"); }
inline QColor inkRed() { return QColor("#F28B82"); }
inline QColor inkChosen() { return QColor("#F5B83D"); }
inline QColor inkOnChosen() { return QColor("#000000"); }

}  // namespace velmor::IslandPalette
