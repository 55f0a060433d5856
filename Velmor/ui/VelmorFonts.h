#pragma once
// The system font at an explicit size in points (one point is one logical pixel here, as on the
// platform the sizes were chosen for).

#include <QFont>

namespace velmor {

QFont systemFont(double points, QFont::Weight weight = QFont::Normal);
QFont monoFont(double points, QFont::Weight weight = QFont::Normal);
// The application's font at a size in typographic points, which the screen's resolution scales:
// the runner, link and hook views were drawn in it.
QFont pointFont(double points, QFont::Weight weight = QFont::Normal);
// The application's font at its own size. Style sheets drew at it where they asked for a
// fractional pixel size ("12.5px"), which Qt's style sheets do not read.
QFont appFont(QFont::Weight weight = QFont::Normal);
// The same font in italics.
QFont slanted(QFont font);
// The same font in the system's fixed-width face, at its own size: commands and output whose style
// sheets named only the face drew so.
QFont monospaced(QFont font);

}  // namespace velmor
