/*
 * Builds the fonts the views draw with. systemFont and monoFont start from the platform's fonts
 * and set a size in pixels, whereas pointFont and appFont start from the application's font.
 * slanted and monospaced change a copy, so the caller's font stays as it was.
 */
#include "Velmor/ui/VelmorFonts.h"

#include <QFontDatabase>
#include <QGuiApplication>

namespace velmor {
namespace {
// Qt refuses a pixel size of 0 or less, hence the floor of 1. A size of 12.5 becomes 13 pixels.
QFont sized(QFont f, double points, QFont::Weight weight) {
    // Fractional sizes round to whole pixels; the difference is below what the eye sees.
    f.setPixelSize(qMax(1, qRound(points)));
    f.setWeight(weight);
    return f;
}
}  // namespace

QFont systemFont(double points, QFont::Weight weight) {
    return sized(QFontDatabase::systemFont(QFontDatabase::GeneralFont), points, weight);
}

QFont monoFont(double points, QFont::Weight weight) {
    return sized(QFontDatabase::systemFont(QFontDatabase::FixedFont), points, weight);
}

QFont pointFont(double points, QFont::Weight weight) {
    QFont f = QGuiApplication::font();
    f.setPointSizeF(points);
    f.setWeight(weight);
    return f;
}

QFont appFont(QFont::Weight weight) {
    QFont f = QGuiApplication::font();
    f.setWeight(weight);
    return f;
}

QFont slanted(QFont font) {
    font.setItalic(true);
    return font;
}

QFont monospaced(QFont font) {
    font.setFamily(QFontDatabase::systemFont(QFontDatabase::FixedFont).family());
    return font;
}

}  // namespace velmor
