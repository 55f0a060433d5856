// The drawn drop bends into each form: the morph's outline reaches the picture. `make pictures`
// writes a sheet of every form entering, showing and leaving to look at.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include <QDir>
#include <QImage>
#include <QPainter>

#include "Velmor/character/MorphTable.h"
#include "Velmor/character/VelmorMorph.h"
#include "Velmor/characterview/VelmorDropRenderer.h"
#include "Velmor/characterview/VelmorMorphPicture.h"
#include "VelmorBuildPaths.h"
#include "tests/gui/character/CharacterRender.h"
#include "tests/support/GoldenFrames.h"

namespace velmor {
namespace {

int morphRenderAlphaAt(const QImage& img, double x, double y, double size) {
    const double s = size / 100 * 2;
    return qAlpha(img.pixel(int((x + 30) * s), int((y + 30) * s)));
}

TEST(MorphRenderTest, TheAlertBarIsDrawnAboveTheDrop) {
    auto c =
        std::make_unique<VelmorCharacter>(VelmorMood::Liquid, 80, VelmorTheme::Dark, VelmorRandom{5, false});
    VelmorMorph m(std::move(c));
    VelmorFrame f;
    double t = 0;
    for (int i = 0; i < 60; ++i) m.frame(t += 1.0 / 60, 30, 80, f);
    const QImage rest = test::drawMorph(m, f, 80);
    EXPECT_EQ(morphRenderAlphaAt(rest, 50, 18, 80), 0);
    m.go(VelmorForm::Alert, false);
    for (int i = 0; i < 120; ++i) m.frame(t += 1.0 / 60, 30, 80, f);
    // The bar's round top stands where the drop had nothing; its waist is narrower than the drop.
    const QImage alert = test::drawMorph(m, f, 80);
    EXPECT_GT(morphRenderAlphaAt(alert, 50, 18, 80), 200);
    EXPECT_EQ(morphRenderAlphaAt(alert, 30, 70, 80), 0);
    EXPECT_GT(morphRenderAlphaAt(rest, 30, 70, 80), 200);
}

// The layers a frame is painted through are its owner's, kept for its next frame; another owner's
// stay untouched, and fresh layers paint the same picture.
TEST(MorphRenderTest, AFrameIsPaintedThroughTheLayersItsOwnerHandsIt) {
    VelmorMorph m(
        std::make_unique<VelmorCharacter>(VelmorMood::Liquid, 80, VelmorTheme::Dark, VelmorRandom{5, false}));
    VelmorFrame f;
    double t = 0;
    m.go(VelmorForm::Alert, false);
    for (int i = 0; i < 30; ++i) m.frame(t += 1.0 / 60, 30, 80, f);
    VelmorMorphLayers mine, theirs;
    const QImage first = test::drawMorph(m, f, 80, &mine);
    const std::size_t kept = mine.kept();
    EXPECT_GT(kept, 0u);
    EXPECT_EQ(theirs.kept(), 0u);
    EXPECT_EQ(test::drawMorph(m, f, 80, &mine), first);
    EXPECT_EQ(mine.kept(), kept);
    EXPECT_EQ(test::drawMorph(m, f, 80, &theirs), first);
}

// Each form fully shown, against a stored picture at both sizes, within a small tolerance.
// VELMOR_WRITE_GOLDEN=1 rewrites them.
TEST(MorphRenderTest, MatchesStoredPicturesPerFormAndSize) {
    for (double size : {36.0, 80.0}) {
        for (VelmorForm form : morph::kMorphForms) {
            auto c = std::make_unique<VelmorCharacter>(VelmorMood::Liquid, size, VelmorTheme::Dark,
                                                       VelmorRandom{5, false});
            VelmorMorph m(std::move(c));
            VelmorFrame f;
            double t = 0;
            m.go(form, false);
            for (int i = 0; i < 150; ++i) m.frame(t += 1.0 / 60, 30, size, f);
            const QString path = QString(VELMOR_TEST_DATA_DIR "/character/morph-%1-%2.png")
                                     .arg(QString::fromUtf8(rawValue(form).data()))
                                     .arg(size);
            EXPECT_EQ(test::goldenPictureDifference(test::drawMorph(m, f, size), path), "");
        }
    }
}

}  // namespace
}  // namespace velmor
