// The layer blur against the plain two-dimensional Gaussian of the same sigma.
#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>

#include "Velmor/characterview/VelmorBlur.h"

namespace velmor {
namespace {

QImage square(int side, QRect fill, QColor colour) {
    QImage img(side, side, QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    QPainter(&img).fillRect(fill, colour);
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
