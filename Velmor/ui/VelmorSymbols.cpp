#include "Velmor/ui/VelmorSymbols.h"

#include <map>

#include <QFile>
#include <QPainter>
#include <QSvgRenderer>

#include "Velmor/core/VelmorResources.h"

namespace velmor {
namespace {

// The SVG text of a symbol, read once; an empty text when the set has no such file.
const QByteArray& source(const QString& name) {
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

}  // namespace

bool VelmorSymbols::has(const QString& name) {
    return !source(name).isEmpty();
}

void VelmorSymbols::paint(QPainter& painter, const QString& name, const QRectF& rect, const QColor& color) {
    QByteArray svg = source(name);
    if (svg.isEmpty()) return;
    svg.replace("currentColor", color.name(QColor::HexRgb).toUtf8());
    QSvgRenderer renderer(svg);
    painter.save();
    painter.setOpacity(painter.opacity() * color.alphaF());
    QSizeF natural = renderer.defaultSize();
    QRectF target = rect;
    if (natural.isValid() && natural.width() > 0 && natural.height() > 0) {
        QSizeF fitted = natural.scaled(rect.size(), Qt::KeepAspectRatio);
        target = QRectF(rect.center() - QPointF(fitted.width() / 2, fitted.height() / 2), fitted);
    }
    renderer.render(&painter, target);
    painter.restore();
}

QPixmap VelmorSymbols::pixmap(const QString& name, int size, const QColor& color, qreal dpr) {
    QPixmap pm(QSize(size, size) * dpr);
    pm.setDevicePixelRatio(dpr);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    paint(p, name, QRectF(0, 0, size, size), color);
    return pm;
}

}  // namespace velmor
