// The renderer against pictures: theme rules, the morph drawing's calls, and stored images per theme
// at both sizes. `make pictures` writes every mood's picture to look at.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <span>
#include <string>
#include <vector>

#include <QDir>
#include <QImage>
#include <QPainter>

#include "Velmor/character/VelmorCharacter.h"
#include "Velmor/characterview/VelmorDropRenderer.h"
#include "VelmorBuildPaths.h"
#include "tests/gui/character/CharacterRender.h"
#include "tests/support/GoldenFrames.h"

namespace velmor {
namespace {

using test::frameAfter;
using test::render;

// Alpha at a design point.
int alphaAt(const QImage& img, double x, double y, double size, double overflow = 30) {
    const double s = size / 100 * img.devicePixelRatioF();
    return qAlpha(img.pixel(static_cast<int>((x + overflow) * s), static_cast<int>((y + overflow) * s)));
}

// Records the morph drawing's calls and paints a marker in each.
class RecordingDrawing : public VelmorMorphDrawing {
public:
    VelmorMorphLook lookValue;
    std::vector<std::string> calls;
    VelmorMorphLook look() const override { return lookValue; }
    void back(QPainter& p) override { record("back", p); }
    void skin(QPainter& p) override { record("skin", p); }
    void inside(QPainter& p) override { record("inside", p); }
    void front(QPainter& p) override { record("front", p); }
    void face(QPainter& p) override { record("face", p); }
    void top(QPainter& p) override { record("top", p); }

private:
    void record(const char* name, QPainter& p) {
        calls.push_back(name);
        // State set here must not reach the renderer.
        p.setOpacity(0.01);
        p.translate(1000, 1000);
    }
};

bool hasColour(const QImage& img, QRgb want, int tolerance) {
    for (int y = 0; y < img.height(); ++y) {
        for (int x = 0; x < img.width(); ++x) {
            const QRgb c = img.pixel(x, y);
            if (qAlpha(c) > 200 && std::abs(qRed(c) - qRed(want)) <= tolerance &&
                std::abs(qGreen(c) - qGreen(want)) <= tolerance &&
                std::abs(qBlue(c) - qBlue(want)) <= tolerance)
                return true;
        }
    }
    return false;
}

TEST(DropRenderTest, MorphLayersComeInOrderAndTheirStateStaysWithThem) {
    const VelmorFrame f = frameAfter(VelmorMood::Liquid, 2, 80);
    RecordingDrawing morph;
    const QImage with = render(f, 80, VelmorTheme::Dark, 30, 1, &morph);
    EXPECT_EQ(morph.calls, (std::vector<std::string>{"back", "skin", "inside", "front", "face", "top"}));
    // The markers changed nothing the renderer drew.
    EXPECT_EQ(with, render(f, 80, VelmorTheme::Dark, 30, 1));
}

TEST(DropRenderTest, LookHidesFaceAndParticlesButStillCallsTheMorphFace) {
    VelmorFrame f = frameAfter(VelmorMood::Thinking, 4.2, 80);
    ASSERT_FALSE(f.particles.empty());
    RecordingDrawing morph;
    morph.lookValue.hideFace = true;
    morph.lookValue.hideParticles = true;
    const QImage hidden = render(f, 80, VelmorTheme::Dark, 30, 1, &morph);
    EXPECT_NE(std::find(morph.calls.begin(), morph.calls.end(), "face"), morph.calls.end());
    VelmorFrame bare = f;
    bare.particles.clear();
    bare.eyes = VelmorEyes::Open;
    bare.mouth = VelmorMouth::None;
    bare.B[Ch::faceA] = 0;
    EXPECT_EQ(hidden, render(bare, 80, VelmorTheme::Dark, 30, 1));
    EXPECT_NE(hidden, render(f, 80, VelmorTheme::Dark, 30, 1));
}

TEST(DropRenderTest, OutlineFollowsTheThemeAndTheRim) {
    const VelmorFrame f = frameAfter(VelmorMood::Liquid, 2, 80);
    RecordingDrawing red;
    red.lookValue.rim = VelmorMorphLook::Rim{"#ff0000", 1.8};
    // Light never draws an outline, whatever the look says.
    EXPECT_FALSE(hasColour(render(f, 80, VelmorTheme::Light, 30, 2, &red), qRgb(255, 0, 0), 90));
    EXPECT_TRUE(hasColour(render(f, 80, VelmorTheme::Notch, 30, 2, &red), qRgb(255, 0, 0), 90));
}

TEST(DropRenderTest, FloorShadowsOnlyOffTheNotch) {
    // A collapsed outline fills nothing, so only the shadows can reach below the floor.
    VelmorFrame f = frameAfter(VelmorMood::Liquid, 2, 80);
    for (VelmorPoint& p : f.points) p = {50, 61.6};
    f.dots.clear();
    EXPECT_GT(alphaAt(render(f, 80, VelmorTheme::Dark), 50, 91.5, 80), 0);
    EXPECT_GT(alphaAt(render(f, 80, VelmorTheme::Light), 50, 91.5, 80), 0);
    EXPECT_EQ(alphaAt(render(f, 80, VelmorTheme::Notch), 50, 91.5, 80), 0);
    // A hop of 12 takes the contact shadow away; the soft one stays.
    VelmorFrame high = f;
    high.B[Ch::hop] = 12;
    const int withContact = alphaAt(render(f, 80, VelmorTheme::Dark), 50, 89, 80);
    const int soft = alphaAt(render(high, 80, VelmorTheme::Dark), 50, 89, 80);
    EXPECT_GT(withContact, soft);
    EXPECT_GT(soft, 0);
}

// An outline of two points draws no body: the frame's own points never stand in for it.
TEST(DropRenderTest, ATwoPointOutlineFillsNoBody) {
    const VelmorFrame f = frameAfter(VelmorMood::Liquid, 2, 80);
    const auto withOutline = [&](std::span<const VelmorPoint> outline) {
        return test::renderOutline(f, outline);
    };
    const auto solidPixels = [](const QImage& img) {
        int n = 0;
        for (int y = 0; y < img.height(); ++y)
            for (int x = 0; x < img.width(); ++x) n += qAlpha(img.pixel(x, y)) > 200;
        return n;
    };
    const VelmorPoint two[] = {{40, 50}, {60, 50}};
    const VelmorPoint one[] = {{50, 50}};
    const QImage none = withOutline(two);
    EXPECT_EQ(none, withOutline(one));
    // The body is most of the solid picture; without it only the face and the rest are left.
    EXPECT_LT(solidPixels(none) * 4, solidPixels(withOutline({})));
}

TEST(DropRenderTest, OutlineCurvesPassThroughTheirPoints) {
    const VelmorPoint three[] = {{0, 0}, {10, 0}, {5, 8}};
    const QPainterPath p = VelmorDropRenderer::smoothClosed(three, 2, 1);
    EXPECT_EQ(p.elementCount(), 1 + 3 * 3);
    EXPECT_EQ(p.elementAt(0), QPointF(2, 2));
    EXPECT_EQ(p.elementAt(3), QPointF(22, 2));
    EXPECT_EQ(p.elementAt(6), QPointF(12, 18));
    EXPECT_EQ(p.elementAt(9), QPointF(2, 2));
    const VelmorPoint two[] = {{0, 0}, {10, 0}};
    EXPECT_TRUE(VelmorDropRenderer::smoothClosed(two, 1, 0).isEmpty());
}

TEST(DropRenderTest, MovingDropsStretchWithSpeed) {
    struct Case {
        double speed, D, T, M, stretch;
    } cases[] = {
        {0, 160, 0.8, 1.8, 1},       {128.5, 160, 0.8, 1.8, 1.8}, {64, 160, 0.8, 1.8, 1.4},
        {182.5, 140, 1.3, 2.3, 2.3}, {70, 140, 1.3, 2.3, 1.5},
    };
    for (const Case& c : cases) {
        const QRectF b =
            VelmorDropRenderer::movingDrop({0, 0}, 10, {c.speed, 0}, c.D, c.T, c.M, 1, 0).boundingRect();
        // Round at the front (x up to r), drawn out behind (x down to -r * e).
        EXPECT_NEAR(-b.left(), 10 * c.stretch, 0.6) << c.speed;
        EXPECT_NEAR(b.right(), 10, 0.6) << c.speed;
    }
}

// Stored pictures, compared within a small tolerance; VELMOR_WRITE_GOLDEN=1 rewrites them.
TEST(DropRenderTest, MatchesStoredPicturesPerThemeAndSize) {
    for (VelmorTheme theme : {VelmorTheme::Light, VelmorTheme::Dark, VelmorTheme::Notch}) {
        for (double size : {36.0, 80.0}) {
            const QImage got = render(frameAfter(VelmorMood::Thinking, 4.2, size), size, theme, 30, 1);
            const QString path = QString(VELMOR_TEST_DATA_DIR "/character/thinking-%1-%2.png")
                                     .arg(QString::fromUtf8(rawValue(theme).data()))
                                     .arg(size);
            EXPECT_EQ(test::goldenPictureDifference(got, path), "");
        }
    }
}

// Every mood at a moment that shows it (a hop in the air, sleep's letters, urgent's drops), at the
// island's size in its theme and at the floating size in the dark one, at a pixel ratio of 2.
TEST(DropRenderTest, MatchesStoredPicturesPerMoodAndSize) {
    const std::pair<VelmorMood, double> moments[] = {
        {VelmorMood::Liquid, 2.0}, {VelmorMood::Thinking, 3.69}, {VelmorMood::Done, 0.56},
        {VelmorMood::Urgent, 1.5}, {VelmorMood::Sleep, 4.5},
    };
    for (const auto& [mood, seconds] : moments) {
        for (const auto& [size, theme] :
             {std::pair{36.0, VelmorTheme::Notch}, std::pair{80.0, VelmorTheme::Dark}}) {
            const QImage got = render(frameAfter(mood, seconds, size), size, theme, 30, 2);
            const QString path = QString(VELMOR_TEST_DATA_DIR "/character/drop-%1-%2.png")
                                     .arg(QString::fromUtf8(rawValue(mood).data()))
                                     .arg(size);
            EXPECT_EQ(test::goldenPictureDifference(got, path), "");
        }
    }
}

}  // namespace
}  // namespace velmor
