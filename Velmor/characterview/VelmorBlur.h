#pragma once
// A Gaussian blur for the renderer's offscreen layers: three running-sum box passes each way, whose
// cost does not grow with the radius. Works in place on a rectangle of a premultiplied ARGB32 image;
// pixels outside the rectangle count as transparent. Main thread (its scratch row is per thread).

#include <QImage>
#include <QRect>

namespace velmor::VelmorBlur {

// sigma in pixels; under half a pixel nothing happens.
void gaussian(QImage& image, QRect rect, double sigma);

// What a layer painted in one colour comes to once blurred: `colour` (premultiplied) times the
// layer's alpha blurred, times `f0` above row `y0`, `f1` below row `y1` and in between as a line
// (the rows' centres), which stands for a gradient of that colour's alpha down the layer. The
// colour channels the layer held are not read. One channel is blurred instead of four, so it costs
// about a quarter as much; a true blur of colour times coverage differs from it by rounding only,
// and with a gradient also by the gradient's slope times sigma squared (a level or two for a small
// sigma over a gradient some tens of pixels long). Returns the smallest part of `rect` that holds
// every pixel left not fully transparent (empty when none is): outside it the rectangle is clear, so
// a caller drawing the layer back need only draw that part.
struct Tint {
    QRgb colour = 0xffffffff;
    float f0 = 1, f1 = 1;
    double y0 = 0, y1 = 1;
};
QRect tinted(QImage& image, QRect rect, double sigma, const Tint& tint);

// The same blur worked over every pixel of the rectangle, for tests to compare with.
void wholeGaussian(QImage& image, QRect rect, double sigma);

// The plain two-dimensional Gaussian of the same sigma, for tests and the benchmark to compare with.
void naiveGaussian(QImage& image, QRect rect, double sigma);

}  // namespace velmor::VelmorBlur
