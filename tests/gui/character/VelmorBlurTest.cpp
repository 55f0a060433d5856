// The layer blur against the plain two-dimensional Gaussian of the same sigma.
#include <gtest/gtest.h>

#include <QImage>
#include <QLinearGradient>
#include <QPainter>

#include <algorithm>
#include <cmath>

#include "Velmor/characterview/VelmorBlur.h"

namespace velmor {
namespace {

QImage square(int side, QRect fill, QColor colour) {
    QImage img(side, side, QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    QPainter(&img).fillRect(fill, colour);
    return img;
}

// A clear 96-pixel square with `paint` drawn on it antialiased, without a pen, in orange at first.
template <class Paint>
QImage drawn(Paint&& paint) {
    QImage img(96, 96, QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(250, 120, 20, 230));
    paint(p);
    p.end();
    return img;
}

TEST(VelmorBlurTest, StaysCloseToTheGaussianAndKeepsItsMass) {
    for (double sigma : {0.7, 2.0, 4.8, 9.6}) {
        QImage fast = square(96, QRect(30, 36, 30, 20), QColor(90, 166, 255, 200));
        QImage slow = fast.copy();
        const QRect all = fast.rect();
        VelmorBlur::gaussian(fast, all, sigma);
        VelmorBlur::naiveGaussian(slow, all, sigma);
        int worst = 0;
        long massFast = 0, massSlow = 0;
        for (int y = 0; y < 96; ++y) {
            for (int x = 0; x < 96; ++x) {
                const QRgb a = fast.pixel(x, y), b = slow.pixel(x, y);
                worst = std::max(worst, std::abs(qAlpha(a) - qAlpha(b)));
                massFast += qAlpha(fast.pixel(x, y));
                massSlow += qAlpha(slow.pixel(x, y));
                // Premultiplied colour never exceeds alpha.
                const QRgb raw = reinterpret_cast<const QRgb*>(fast.constScanLine(y))[x];
                ASSERT_LE(qBlue(raw), qAlpha(raw));
            }
        }
        EXPECT_LE(worst, 12) << sigma;
        EXPECT_NEAR(static_cast<double>(massFast) / massSlow, 1.0, 0.02) << sigma;
    }
}

// The short kernel of small blurs within a part of the image whose width is no multiple of its row
// chunks: every channel follows the Gaussian there, and nothing outside the part changes.
TEST(VelmorBlurTest, SmallBlursFollowTheGaussianInEveryChannelWithinTheirPart) {
    struct Case {
        double sigma;
        QRect part;
    };
    for (const Case& c : {Case{1.12, QRect(3, 5, 37, 29)}, Case{1.92, QRect(21, 2, 53, 61)},
                          Case{0.8, QRect(0, 0, 96, 96)}}) {
        QImage before = square(96, QRect(30, 20, 24, 18), QColor(250, 120, 20, 230));
        QPainter(&before).fillRect(QRect(10, 8, 9, 30), QColor(20, 200, 90, 140));
        QImage fast = before.copy();
        QImage slow = before.copy();
        VelmorBlur::gaussian(fast, c.part, c.sigma);
        VelmorBlur::naiveGaussian(slow, c.part, c.sigma);
        int worst = 0;
        for (int y = 0; y < 96; ++y) {
            for (int x = 0; x < 96; ++x) {
                const QRgb a = fast.pixel(x, y), b = slow.pixel(x, y);
                if (!c.part.contains(x, y)) {
                    ASSERT_EQ(a, before.pixel(x, y)) << c.sigma << " at " << x << "," << y;
                    continue;
                }
                worst = std::max({worst, std::abs(qAlpha(a) - qAlpha(b)), std::abs(qRed(a) - qRed(b)),
                                  std::abs(qGreen(a) - qGreen(b)), std::abs(qBlue(a) - qBlue(b))});
            }
        }
        EXPECT_LE(worst, 6) << c.sigma;
        EXPECT_NE(fast, before) << c.sigma;
    }
}

// Only the painted part's neighbourhood is worked on; every pixel must still come out as a blur of the
// whole rectangle gives it, at the ink's edges above all: ink at each side of the rectangle, off a
// corner of it, in one pixel, sigmas on both sides of the kernel/boxes switch and wide ones.
TEST(VelmorBlurTest, BlurringOnlyAroundTheInkGivesTheWholeBlursPixels) {
    struct Case {
        QRect part;
        QRect ink;
    };
    const Case cases[] = {
        {QRect(0, 0, 96, 96), QRect(40, 44, 9, 7)},    {QRect(10, 6, 70, 81), QRect(10, 30, 12, 9)},
        {QRect(10, 6, 70, 81), QRect(68, 80, 20, 10)}, {QRect(10, 6, 70, 81), QRect(50, 6, 3, 1)},
        {QRect(3, 3, 90, 90), QRect(47, 47, 1, 1)},    {QRect(0, 0, 96, 96), QRect(0, 0, 96, 96)},
    };
    for (double sigma : {0.5, 1.12, 1.99, 2.0, 2.88, 4.8, 9.6}) {
        for (const Case& c : cases) {
            const QImage before = drawn([&](QPainter& p) {
                p.drawEllipse(QRectF(c.ink).adjusted(0.3, 0.2, -0.1, 0));
                p.fillRect(QRect(c.ink.topLeft(), QSize(1, 1)), QColor(20, 200, 90, 140));
                // A speck in a far corner: blurred where the part holds it, else left alone.
                p.fillRect(QRect(94, 0, 2, 2), Qt::white);
            });
            QImage trimmed = before.copy();
            QImage whole = before.copy();
            VelmorBlur::gaussian(trimmed, c.part, sigma);
            VelmorBlur::wholeGaussian(whole, c.part, sigma);
            ASSERT_EQ(trimmed, whole) << sigma << " ink " << c.ink.x() << "," << c.ink.y();
            EXPECT_NE(trimmed, before) << sigma;
        }
    }
    // Nothing painted: nothing changes.
    QImage clear(40, 40, QImage::Format_ARGB32_Premultiplied);
    clear.fill(Qt::transparent);
    const QImage copy = clear.copy();
    VelmorBlur::gaussian(clear, clear.rect(), 3);
    EXPECT_EQ(clear, copy);
}

// Three running-sum box passes across and three down, one pixel at a time, each value rounded to a
// whole number after every pass and outside the part counting as zero: what the vectored blur of a
// sigma from 2 up must give, pixel for pixel.
void plainBoxes(QImage& image, QRect part, double sigma) {
    const double ideal = std::sqrt(12 * sigma * sigma / 3 + 1);
    int lower = static_cast<int>(std::floor(ideal));
    if (lower % 2 == 0) --lower;
    const long m =
        std::lround((12 * sigma * sigma - 3.0 * lower * lower - 12.0 * lower - 9) / (-4.0 * lower - 4));
    auto pass = [&](int r, bool across) {
        const QImage src = image.copy();
        const unsigned inv = (1u << 16) / static_cast<unsigned>(2 * r + 1);
        for (int y = part.top(); y <= part.bottom(); ++y) {
            for (int x = part.left(); x <= part.right(); ++x) {
                unsigned sum[4] = {0, 0, 0, 0};
                for (int d = -r; d <= r; ++d) {
                    const QPoint at = across ? QPoint(x + d, y) : QPoint(x, y + d);
                    if (!part.contains(at)) continue;
                    const QRgb p = reinterpret_cast<const QRgb*>(src.constScanLine(at.y()))[at.x()];
                    for (int c = 0; c < 4; ++c) sum[c] += (p >> (8 * c)) & 0xff;
                }
                QRgb out = 0;
                for (int c = 0; c < 4; ++c) out |= ((sum[c] * inv + 0x8000) >> 16) << (8 * c);
                reinterpret_cast<QRgb*>(image.scanLine(y))[x] = out;
            }
        }
    };
    for (bool across : {true, false}) {
        for (int i = 0; i < 3; ++i) pass(((i < m ? lower : lower + 2) - 1) / 2, across);
    }
}

TEST(VelmorBlurTest, BoxBlursGiveThePlainBoxPassesPixelForPixel) {
    struct Case {
        double sigma;
        QRect part;
    };
    // Parts of odd widths at odd places, narrower than the boxes, and the whole image.
    for (const Case& c :
         {Case{2.0, QRect(0, 0, 96, 96)}, Case{2.88, QRect(5, 3, 61, 77)}, Case{4.8, QRect(1, 17, 93, 33)},
          Case{9.6, QRect(0, 0, 96, 96)}, Case{9.6, QRect(30, 2, 7, 90)}, Case{13.3, QRect(11, 9, 83, 86)}}) {
        const QImage before = drawn([](QPainter& p) {
            p.drawEllipse(QRectF(20.3, 14.2, 41, 57));
            p.setBrush(QColor(20, 200, 90, 140));
            p.drawEllipse(QRectF(48.6, 40.1, 40, 30));
            p.fillRect(QRect(0, 90, 96, 3), QColor(255, 255, 255, 255));
        });
        QImage fast = before.copy();
        QImage plain = before.copy();
        VelmorBlur::gaussian(fast, c.part, c.sigma);
        plainBoxes(plain, c.part, c.sigma);
        ASSERT_EQ(fast, plain) << c.sigma << " part " << c.part.x() << "," << c.part.y();
        EXPECT_NE(fast, before) << c.sigma;
    }
}

// A layer painted in one colour and blurred, against its shape's coverage blurred and then given the
// colour: the same within rounding in every channel, for the kernel, the boxes and no blur at all,
// over the whole image and a part of it (outside which nothing changes), and with the colour's alpha
// running down the rows as a linear gradient of it would, at the small sigmas such a layer gets.
TEST(VelmorBlurTest, ATintedBlurIsTheBlurOfTheShapeInItsColour) {
    const QColor colour(250, 120, 20, 230);
    struct Case {
        double sigma;
        QRect part;
        bool ramp;
    };
    const Case cases[] = {
        {0.3, QRect(0, 0, 96, 96), false},  {1.12, QRect(0, 0, 96, 96), false},
        {1.12, QRect(5, 3, 61, 77), false}, {1.99, QRect(0, 0, 96, 96), true},
        {2.0, QRect(1, 17, 93, 63), false}, {4.8, QRect(0, 0, 96, 96), false},
        {9.6, QRect(30, 2, 37, 90), false}, {0.3, QRect(0, 0, 96, 96), true},
        {1.12, QRect(5, 3, 61, 77), true},  {4.8, QRect(0, 84, 30, 12), false},
    };
    for (const Case& c : cases) {
        // Apart, as one layer's shape is: where a colour not quite opaque overlapped itself, its
        // coverage would not say its alpha.
        auto shape = [](QPainter& p) {
            p.drawEllipse(QRectF(10.3, 14.2, 41, 57));
            p.drawEllipse(QRectF(58.6, 40.1, 30, 30));
        };
        QImage coloured = drawn([&](QPainter& p) {
            if (c.ramp) {
                QColor clear = colour, most = colour;
                clear.setAlphaF(0);
                most.setAlphaF(colour.alphaF() * 0.7f);
                QLinearGradient g(QPointF(0, 30), QPointF(0, 70));
                g.setColorAt(0, clear);
                g.setColorAt(1, most);
                p.setBrush(g);
            } else {
                p.setBrush(colour);
            }
            shape(p);
        });
        QImage mask = drawn([&](QPainter& p) {
            p.setBrush(Qt::white);
            shape(p);
        });
        const QImage before = mask.copy();
        VelmorBlur::Tint tint{.colour = qPremultiply(colour.rgba())};
        if (c.ramp) tint = {tint.colour, 0, 0.7f, 30, 70};
        const QRect inked = VelmorBlur::tinted(mask, c.part, c.sigma, tint);
        VelmorBlur::gaussian(coloured, c.part, c.sigma);
        int worst = 0;
        // The part said to hold the ink holds every pixel left in the rectangle, and no less:
        // a caller draws back that part alone.
        QRect seen;
        for (int y = 0; y < 96; ++y) {
            for (int x = 0; x < 96; ++x) {
                const QRgb a = reinterpret_cast<const QRgb*>(mask.constScanLine(y))[x];
                if (c.part.contains(x, y) && a != 0) seen |= QRect(x, y, 1, 1);
                if (!c.part.contains(x, y)) {
                    ASSERT_EQ(a, reinterpret_cast<const QRgb*>(before.constScanLine(y))[x])
                        << c.sigma << " at " << x << "," << y;
                    continue;
                }
                const QRgb b = reinterpret_cast<const QRgb*>(coloured.constScanLine(y))[x];
                ASSERT_LE(qRed(a), qAlpha(a));
                worst = std::max({worst, std::abs(qAlpha(a) - qAlpha(b)), std::abs(qRed(a) - qRed(b)),
                                  std::abs(qGreen(a) - qGreen(b)), std::abs(qBlue(a) - qBlue(b))});
            }
        }
        // A gradient under a blur moves by its slope times sigma squared, a few levels here.
        EXPECT_LE(worst, c.ramp ? 4 : 2) << c.sigma << (c.ramp ? " with the gradient" : "");
        EXPECT_EQ(inked, seen) << c.sigma << (c.ramp ? " with the gradient" : "");
    }
}

TEST(VelmorBlurTest, UnderHalfAPixelOrOutsideTheImageNothingHappens) {
    const QImage before = square(20, QRect(5, 5, 10, 10), Qt::white);
    QImage img = before.copy();
    VelmorBlur::gaussian(img, img.rect(), 0.49);
    EXPECT_EQ(img, before);
    VelmorBlur::gaussian(img, QRect(40, 40, 10, 10), 3);
    EXPECT_EQ(img, before);
    VelmorBlur::gaussian(img, img.rect(), std::nan(""));
    EXPECT_EQ(img, before);
    // Only the given rectangle changes.
    VelmorBlur::gaussian(img, QRect(0, 0, 10, 20), 2);
    EXPECT_EQ(img.copy(10, 0, 10, 20), before.copy(10, 0, 10, 20));
    EXPECT_NE(img.copy(0, 0, 10, 20), before.copy(0, 0, 10, 20));
}

}  // namespace
}  // namespace velmor
