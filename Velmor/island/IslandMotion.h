#pragma once
// The island's hand-written animation curves: one spring (response 0.5 s, damping fraction 0.72)
// for opening and resizing, a cubic Bézier (0.45, 0, 0.2, 1) over 0.34 s for closing, and short
// eases under reduced motion. Progress runs from 0 to 1 (the spring overshoots a little).

namespace velmor {

enum class IslandOutlineMotion { Open, Close, Resize, None };

namespace IslandMotion {

struct Curve {
    enum class Kind { Spring, Bezier, EaseIn, EaseOut, EaseInOut, Step } kind = Kind::Step;
    double duration = 0;
    double response = 0.5;
    double dampingFraction = 0.72;
    double x1 = 0, y1 = 0, x2 = 1, y2 = 1;
};

Curve curveFor(IslandOutlineMotion motion, bool reduceMotion);
Curve spring(double response, double dampingFraction);
// Progress at `t` seconds after the start.
double progress(const Curve& curve, double t);

}  // namespace IslandMotion

// Width, height and corner radius of the black outline, animated from what is on screen now to
// a target. Pure over the time it is given.
class IslandOutlineAnimator {
public:
    struct Shape {
        double width = 0;
        double height = 0;
        double radius = 0;
        bool operator==(const Shape&) const = default;
    };

    void set(Shape target, IslandOutlineMotion motion, bool reduceMotion, double now);
    Shape visible(double now) const;
    bool running(double now) const;
    Shape target() const { return m_to; }

private:
    Shape m_from;
    Shape m_to;
    IslandMotion::Curve m_curve;
    double m_start = 0;
};

}  // namespace velmor
