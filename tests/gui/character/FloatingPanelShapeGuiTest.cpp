// The floating windows without a compositing manager: their shown region is what they draw, and it
// goes back to the whole window when a manager appears.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <utility>

#include <QApplication>
#include <QImage>
#include <QPainter>
#include <QTest>

#include "Velmor/characterview/FloatingPanel.h"
#include "platform/panelhints/DeviceRects.h"
#include "platform/panelhints/FakePanelHints.h"
#include "tests/support/WaitFor.h"

namespace velmor {
namespace {

class Dot : public QWidget {
public:
    using QWidget::QWidget;
    QRect dot{10, 10, 20, 20};

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.fillRect(dot, Qt::white);
    }
};

TEST(FloatingPanelShape, TheDrawnRegionIsThePixelsAtLeastHalfOpaque) {
    QImage image(8, 3, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    for (int x = 2; x < 5; ++x) image.setPixelColor(x, 1, QColor(255, 255, 255, 255));
    image.setPixelColor(6, 1, QColor(0, 0, 0, 127));  // too faint to count
    image.setPixelColor(7, 2, QColor(0, 0, 0, 128));
    EXPECT_EQ(FloatingPanel::drawnRegion(image), QRegion(2, 1, 3, 1) + QRegion(7, 2, 1, 1));
    image.fill(Qt::transparent);
    EXPECT_TRUE(FloatingPanel::drawnRegion(image).isEmpty());
}

// The region added to rect by rect, as plainly as it can be said: what the scan must equal.
QRegion drawnPixelByPixel(const QImage& image) {
    QRegion region;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (qAlpha(image.pixel(x, y)) >= 128) region += QRect(x, y, 1, 1);
    return region;
}

// Rows that repeat, rows with several runs, runs at both edges, a lone row between equal ones,
// and speckle: the banded region must hold exactly the drawn pixels.
TEST(FloatingPanelShape, TheScannedRegionEqualsThePixelsAddedOneByOne) {
    const auto ellipse = [](QImage& image) {
        QPainter p(&image);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(Qt::white, 3));
        p.setBrush(QColor(255, 255, 255, 140));
        p.drawEllipse(QRectF(3.5, 2.25, 40.5, 30.75));
        p.fillRect(QRect(0, 40, 48, 3), Qt::white);  // edge to edge
        p.fillRect(QRect(0, 44, 5, 1), Qt::white);
        p.fillRect(QRect(43, 44, 5, 1), Qt::white);
    };
    const auto speckle = [](QImage& image) {
        std::uint32_t seed = 7;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x) {
                seed = seed * 1664525u + 1013904223u;
                if ((seed >> 24) % 3 == 0) image.setPixelColor(x, y, QColor(0, 0, 0, int(seed >> 8) % 256));
            }
    };
    const auto stripes = [](QImage& image) {
        for (int y : {0, 1, 2, 4, 5, 6, 7, 47}) image.setPixelColor(y % 3, y, Qt::white);
        for (int y = 10; y < 20; ++y) {
            image.setPixelColor(1, y, Qt::white);
            image.setPixelColor(5, y, Qt::white);
            if (y == 15) image.setPixelColor(9, y, Qt::white);
        }
    };
    const std::pair<const char*, std::function<void(QImage&)>> cases[] = {
        {"ellipse", ellipse}, {"speckle", speckle}, {"stripes", stripes}};
    for (const auto& [name, draw] : cases) {
        SCOPED_TRACE(name);
        QImage image(48, 48, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        draw(image);
        const QRegion expected = drawnPixelByPixel(image);
        const QRegion scanned = FloatingPanel::drawnRegion(image);
        EXPECT_TRUE((scanned ^ expected).isEmpty());
        EXPECT_EQ(scanned.boundingRect(), expected.boundingRect());
        // Always built the same way: the same drawing compares equal, so nothing is sent again.
        EXPECT_EQ(FloatingPanel::drawnRegion(image.convertToFormat(QImage::Format_ARGB32)), scanned);
        EXPECT_TRUE((FloatingPanel::drawnRegion(image.convertToFormat(QImage::Format_RGBA8888)) ^ expected)
                        .isEmpty());
    }
}

// A scaled screen: the shape goes out in points and comes back to the server in pixels; neither
// step may cut a drawn pixel (a black edge or a clipped outline), nor grow it by more than a pixel.
TEST(FloatingPanelShape, AtAnyScaleTheShapeSentCoversEveryDrawnPixel) {
    for (const double ratio : {1.0, 1.25, 1.5, 1.75, 2.0}) {
        SCOPED_TRACE(ratio);
        QImage image((QSizeF(64, 64) * ratio).toSize(), QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        {
            QPainter p(&image);
            p.setRenderHint(QPainter::Antialiasing);
            p.setPen(Qt::NoPen);
            p.setBrush(Qt::white);
            p.drawEllipse(QRectF(7.3, 5.6, 41.7 * ratio, 37.2 * ratio));
        }
        const QRegion device = FloatingPanel::drawnRegion(image);
        ASSERT_FALSE(device.isEmpty());
        QRegion sent;
        for (const QRect& r : deviceRects(FloatingPanel::logicalRegion(device, ratio), ratio)) sent += r;
        EXPECT_TRUE((device - sent).isEmpty()) << "cut pixels: " << (device - sent).rectCount();
        const int slack = static_cast<int>(std::ceil(ratio));
        EXPECT_TRUE(
            device.boundingRect().adjusted(-slack, -slack, slack, slack).contains(sent.boundingRect()));
    }
}

TEST(FloatingPanelShape, FollowsWhatItDrawsOnlyWhileNoCompositorRuns) {
    FakePanelHints hints;
    FloatingPanel panel;
    panel.resize(64, 64);
    auto* dot = new Dot(&panel);
    dot->resize(64, 64);
    panel.setShapeHints(&hints, true);
    panel.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&panel));
    ASSERT_TRUE(::velmor::test::waitFor([&] { return hints.shown.has_value(); }, 5000));
    EXPECT_EQ(*hints.shown, QRegion(10, 10, 20, 20));

    // Drawn elsewhere: the shape follows; drawn the same again: nothing more is sent.
    dot->dot = QRect(30, 5, 10, 10);
    dot->update();
    EXPECT_TRUE(::velmor::test::waitFor([&] { return hints.shown == QRegion(30, 5, 10, 10); }, 5000));
    const int sent = hints.shownCalls;
    dot->update();
    QApplication::processEvents();
    EXPECT_EQ(hints.shownCalls, sent);

    // A compositing manager appears: the whole window shows again, and paints change nothing.
    panel.setShaped(false);
    EXPECT_FALSE(hints.shown.has_value());
    dot->update();
    QApplication::processEvents();
    EXPECT_FALSE(hints.shown.has_value());
    panel.setShaped(true);
    EXPECT_TRUE(::velmor::test::waitFor([&] { return hints.shown == QRegion(30, 5, 10, 10); }, 5000));
}

// A window manager takes a withdrawn window's states away (above, out of the task bar, on every
// desktop): each show asks for them again before the window is mapped.
TEST(FloatingPanelShape, EachShowAsksAgainToBeAboveAndOutOfTheTaskBar) {
    FakePanelHints hints;
    FloatingPanel panel;
    panel.resize(64, 64);
    panel.winId();
    panel.setShapeHints(&hints, false);
    for (int shown = 1; shown <= 2; ++shown) {
        panel.show();
        EXPECT_EQ(hints.allDesktops, shown);
        panel.hide();
    }
}

}  // namespace
}  // namespace velmor
