#pragma once
// The words of the select-text layer as styled text: a message of the person's as typed, the AI's
// Markdown drawn as headings, list items, quotes, code, tab-stop tables and inline styles. The
// text is built as runs of a text document, never read as markup; links are coloured, not live.
// Main thread.

#include <QColor>
#include <string>

#include "Velmor/ui/VelmorInk.h"

class QTextDocument;

namespace velmor {

namespace VelmorSelectTextStyle {

// Fills `document` (emptied first). `formatted`: the text is the AI's Markdown.
void attributed(QTextDocument& document, const std::string& text, bool formatted);

inline const QColor kBody{0xD6, 0xD0, 0xC5};
inline const QColor kHeading{0xF4, 0xEF, 0xE6};
inline const QColor kMarker = VelmorInk::faint();
inline const QColor kCodeInk{0xE2, 0xC0, 0x8D};
inline const QColor kLinkInk{0x7A, 0xB7, 0xFF};
constexpr double kItemStep = 18;
constexpr double kQuoteStep = 14;
constexpr double kTableStop = 150;
constexpr int kTableStops = 12;

}  // namespace VelmorSelectTextStyle
}  // namespace velmor
