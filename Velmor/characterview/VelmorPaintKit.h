#pragma once
// The paths, brushes, pens and gradient stops of the character's frame, kept per painting thread
// and refilled in place, so a warm frame builds none of its own. A painter keeps the last brush and
// pen it used, so each comes from a few kept alike and the one changed is one nothing else holds;
// were all held, Qt would copy it on the change, never changing what a painter holds.

#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>

#include <QBrush>
#include <QGradient>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QPen>

namespace velmor {

class VelmorPaintKit {
public:
    static VelmorPaintKit& local();

    // A solid brush of `c`.
    const QBrush& solid(const QColor& c);
    // Gradient stops at 0 and 1, or at 0, 0.5 and 1, of the given colours.
    const QGradientStops& stops(const QColor& a, const QColor& b);
    const QGradientStops& stops(const QColor& a, const QColor& b, const QColor& c);
    // The stops QGradient::setColorAt() leaves when called with each in turn.
    const QGradientStops& stops(std::initializer_list<QGradientStop> each);
    // A pen in `brush` (or `colour`), `width` wide, with the given ends and miter limit.
    QPen& pen(const QBrush& brush, double width, Qt::PenCapStyle cap, Qt::PenJoinStyle join, double miter);
    QPen& pen(const QColor& colour, double width, Qt::PenCapStyle cap, Qt::PenJoinStyle join, double miter);

    // The renderer's body outline and one shape at a time.
    QPainterPath body;
    QPainterPath shape;
    // A morph picture's outline, and which picture (by its number, never 0) it was built for.
    QPainterPath morphBody;
    std::uint64_t morphBodyOf = 0;
    // The offscreen layer blurred layers are painted into, and its painter, begun once: a painter
    // begun afresh allocates its private state every time.
    QImage layer;
    QPainter layerPainter;

private:
    VelmorPaintKit();

    std::array<QBrush, 16> m_brushes;
    std::array<QPen, 8> m_pens;
    std::array<QGradientStops, 4> m_twos;
    std::array<QGradientStops, 4> m_threes;
    std::array<QGradientStops, 4> m_any;
};

}  // namespace velmor
