// The floating windows without a compositing manager: their shown region is what they draw, and it
// goes back to the whole window when a manager appears.
#include <gtest/gtest.h>

#include <cmath>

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
