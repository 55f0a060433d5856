#pragma once
// Icons named after the system symbols the views ask for ("checkmark", "lock.open"), drawn from
// the bundled SVG set in resources/icons, tinted with one colour. An unknown name draws nothing.

#include <QColor>
#include <QPixmap>
#include <QString>

class QPainter;
class QRectF;

namespace velmor {

class VelmorSymbols {
public:
    static bool has(const QString& name);
    // Draws the symbol fitted into `rect`.
    static void paint(QPainter& painter, const QString& name, const QRectF& rect, const QColor& color);
    static QPixmap pixmap(const QString& name, int size, const QColor& color, qreal dpr = 1.0);
};

}  // namespace velmor
