#pragma once
// The character formats of a document's runs: the base format of the block, then strong, emphasis,
// strikethrough and links from the run, and inline code in the monospaced font at nine tenths of
// the size, on white at 7 %, in its own colour unless it is a link.

#include <QTextCharFormat>

#include "Velmor/docs/VelmorText.h"

namespace velmor {

class VelmorInlineStyle {
public:
    static QColor linkColor();
    static QTextCharFormat apply(const QTextCharFormat& base, const VelmorRun& run, double size);
};

}  // namespace velmor
