#pragma once
// A Gaussian blur for the renderer's offscreen layers: three running-sum box passes each way, whose
// cost does not grow with the radius. Works in place on a rectangle of a premultiplied ARGB32 image;
// pixels outside the rectangle count as transparent. Main thread (its scratch row is per thread).

#include <QImage>
#include <QRect>

namespace velmor::VelmorBlur {

// sigma in pixels; under half a pixel nothing happens.
void gaussian(QImage& image, QRect rect, double sigma);

// The same blur worked over every pixel of the rectangle, for tests to compare with.
void wholeGaussian(QImage& image, QRect rect, double sigma);

// The plain two-dimensional Gaussian of the same sigma, for tests and the benchmark to compare with.
void naiveGaussian(QImage& image, QRect rect, double sigma);

}  // namespace velmor::VelmorBlur
