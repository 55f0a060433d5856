#pragma once
// Icons named after the system symbols the views ask for ("checkmark", "lock.open"), drawn from
// the bundled SVG set in resources/icons, tinted with one colour. An unknown name draws nothing.
// Main thread.

#include <QColor>
#include <QPixmap>
#include <QString>
#include <cstddef>

class QPainter;
class QRectF;

namespace velmor {

class VelmorSymbols {
public:
    static bool has(const QString& name);
    // Draws the symbol fitted into `rect`.
    static void paint(QPainter& painter, const QString& name, const QRectF& rect, const QColor& color);
    // The symbol drawn at `size` points: the same pixmap for the same arguments. An icon made of it
    // is scaled once into Qt's pixmap cache under the pixmap's key; a fresh pixmap each time would
    // add an entry there for every button set again (a few a chat turn) until the cache is full.
    // At most kKeptPixmaps of them are kept: one more empties the table, which starts again.
    static QPixmap pixmap(const QString& name, int size, const QColor& color, qreal dpr = 1.0);
    static constexpr std::size_t kKeptPixmaps = 256;
    // How many drawn pixmaps are kept now (for tests).
    static std::size_t keptPixmaps();
};

}  // namespace velmor
