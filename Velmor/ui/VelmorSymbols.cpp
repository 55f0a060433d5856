/*
 * Turns a symbol's name into a tinted drawing by loading its SVG text, writing the colour into it
 * and rendering the result. One table keeps the texts by name, another the finished pixmaps.
 * Direct painting uses only the first and parses the SVG on every call, while a pixmap request
 * draws only when the second has no match.
 */
#include "Velmor/ui/VelmorSymbols.h"

#include <map>
#include <tuple>

#include <QCoreApplication>
#include <QFile>
#include <QPainter>
#include <QSvgRenderer>

#include "Velmor/core/VelmorResources.h"

namespace velmor {
namespace {

// The SVG text of a symbol, read once; an empty text when the set has no such file.
const QByteArray& source(const QString& name) {
    // A failed read is kept as an empty text too, so a missing file is tried once and one added
    // later goes unseen in this run. Entries are never erased, which keeps the returned references
    // valid.
    static std::map<QString, QByteArray> cache;
    auto it = cache.find(name);
    if (it != cache.end()) return it->second;
    QByteArray text;
    if (!name.contains('/')) {
        QFile f(QString::fromStdString(VelmorResources::dir()) + "/icons/" + name + ".svg");
        if (f.open(QIODevice::ReadOnly)) text = f.readAll();
    }
    return cache.emplace(name, text).first->second;
}

struct Drawn {
    QString name;
    int size = 0;
    QRgb color = 0;
    qreal dpr = 1.0;
    // Each field that affects the picture must take part here; leaving one out would let two
    // different drawings share a pixmap.
    bool operator<(const Drawn& o) const {
        return std::tie(name, size, color, dpr) < std::tie(o.name, o.size, o.color, o.dpr);
    }
};

std::map<Drawn, QPixmap>& drawn() {
    static std::map<Drawn, QPixmap> table;
    // Pixmaps go with the application, not after it.
    static const bool cleared = [] {
        qAddPostRoutine([] { drawn().clear(); });
        return true;
    }();
    (void)cleared;
    return table;
}

}  // namespace

bool VelmorSymbols::has(const QString& name) {
    return !source(name).isEmpty();
}

void VelmorSymbols::paint(QPainter& painter, const QString& name, const QRectF& rect, const QColor& color) {
    // A copy, because the cached text must keep its placeholder for the next colour.
    QByteArray svg = source(name);
    if (svg.isEmpty()) return;
    svg.replace("currentColor", color.name(QColor::HexRgb).toUtf8());
    QSvgRenderer renderer(svg);
    painter.save();
    // The SVG receives only red, green and blue, so alpha goes through the painter: an opacity of
    // 0.4 and an alpha of 0.5 give 0.2.
    painter.setOpacity(painter.opacity() * color.alphaF());
    QSizeF natural = renderer.defaultSize();
    QRectF target = rect;
    if (natural.isValid() && natural.width() > 0 && natural.height() > 0) {
        // A 24 by 12 drawing in a 10 by 10 rectangle becomes 10 by 5, centred; without a usable
        // natural size it fills the rectangle.
        QSizeF fitted = natural.scaled(rect.size(), Qt::KeepAspectRatio);
        target = QRectF(rect.center() - QPointF(fitted.width() / 2, fitted.height() / 2), fitted);
    }
    renderer.render(&painter, target);
    painter.restore();
}

QPixmap VelmorSymbols::pixmap(const QString& name, int size, const QColor& color, qreal dpr) {
    auto& table = drawn();
    const Drawn key{name, size, color.rgba(), dpr};
    if (auto it = table.find(key); it != table.end()) return it->second;
    // Size 11 at a ratio of 2 makes 22 pixels a side, while the drawing below still counts in
    // points.
    QPixmap pm(QSize(size, size) * dpr);
    pm.setDevicePixelRatio(dpr);
    pm.fill(Qt::transparent);
    {
        // The block ends the painter before the pixmap is copied into the table.
        QPainter p(&pm);
        p.setRenderHint(QPainter::Antialiasing);
        paint(p, name, QRectF(0, 0, size, size), color);
    }
    if (table.size() >= kKeptPixmaps) table.clear();
    return table.emplace(key, pm).first->second;
}

std::size_t VelmorSymbols::keptPixmaps() {
    return drawn().size();
}

}  // namespace velmor
