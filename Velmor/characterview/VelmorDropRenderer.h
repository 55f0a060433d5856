#pragma once
// Paints one frame of the character: floor shadows, glow, body, inner shading and glow, rim light,
// highlights, outline, dots, particles and face, in a fixed order, into a painter whose units are
// points on a square canvas of (100 + 2 * overflow) * size / 100 points. Blurred layers go through
// an offscreen layer of the painter's device pixel ratio. Holds no state between frames; its paths,
// brushes and layer are kept per painting thread and reused. One painting thread at a time per frame.

#include <span>

#include <QColor>
#include <QGradient>
#include <QPainterPath>

#include "Velmor/character/VelmorFrame.h"
#include "Velmor/character/VelmorTheme.h"
#include "Velmor/characterview/VelmorMorphDrawing.h"

namespace velmor {

class VelmorDropRenderer {
public:
    // `shadows` off draws neither the floor shadows nor the glow around the body: where no
    // compositing manager runs, the window shows only its fully drawn pixels, and a shadow's dark
    // middle would stand as a hard black line.
    VelmorDropRenderer(double size, VelmorTheme theme, double overflow, bool shadows = true)
        : m_size(size), m_theme(theme), m_overflow(overflow), m_shadows(shadows) {}

    // `outline`, when given (not empty), is the body drawn in place of the frame's own points (the
    // morph's bent outline, twice as dense); one of two points or fewer draws no body.
    void draw(const VelmorFrame& frame, QPainter& painter, VelmorMorphDrawing* morph = nullptr,
              std::span<const VelmorPoint> outline = {}) const;

    // The closed Catmull-Rom curve through the points, mapped by (q + o) * s; empty for two points or
    // fewer. The one outline function of the character and of the morph forms.
    static QPainterPath smoothClosed(std::span<const VelmorPoint> points, double s, double o);
    // A round blob drawn out into a narrowing tail behind its motion (D, T, M as the caller's kind).
    static QPainterPath movingDrop(VelmorPoint c, double r, VelmorPoint v, double D, double T, double M,
                                   double s, double o);
    // The same two into `path`, reusing its storage.
    static void smoothClosed(std::span<const VelmorPoint> points, double s, double o, QPainterPath& path);
    static void movingDrop(VelmorPoint c, double r, VelmorPoint v, double D, double T, double M, double s,
                           double o, QPainterPath& path);
    static QColor colour(std::string_view hex, double alpha = 1);

private:
    // `bodyStops`: the body's gradient colours, which drops and splats are filled with too.
    void particles(const VelmorFrame& f, VelmorParticle::Layer layer, const QGradientStops& bodyStops,
                   QPainter& p) const;
    void face(const VelmorFrame& f, QPainter& p) const;
    QPointF map(double x, double y) const { return {(x + m_overflow) * s(), (y + m_overflow) * s()}; }
    double s() const { return m_size / 100; }

    double m_size;
    VelmorTheme m_theme;
    double m_overflow;
    bool m_shadows;
};

}  // namespace velmor
