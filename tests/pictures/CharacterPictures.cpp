// Pictures of the character: every mood per theme and size, every form of the morph, and the body
// drawn from an outline of two points against the frame's own.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <string>
#include <utility>

#include <QColor>
#include <QImage>
#include <QPainter>
#include <QString>

#include "Velmor/character/MorphTable.h"
#include "tests/gui/character/CharacterRender.h"
#include "tests/pictures/Pictures.h"

namespace velmor {
namespace {

using test::drawMorph;
using test::frameAfter;
using test::render;

// Every mood at a telling moment, per theme and size, and all of them on one sheet.
TEST(CharacterPictures, EveryMood) {
    const std::string folder = test::picturesFolder("character");
    const QString dir = QString::fromStdString(folder);
    // Each entry is one column of the sheet, so the 6 * 320 width below must grow with this list.
    // Done comes twice at different times, which is why the time is part of the file name.
    const std::pair<VelmorMood, double> moments[] = {
        {VelmorMood::Liquid, 2.0}, {VelmorMood::Thinking, 3.69}, {VelmorMood::Done, 0.56},
        {VelmorMood::Done, 1.0},   {VelmorMood::Urgent, 1.5},    {VelmorMood::Sleep, 4.5},
    };
    // Every picture also goes on one sheet: a row per theme and size.
    QImage sheet(6 * 320, 6 * 320, QImage::Format_ARGB32);
    // A new QImage holds undefined pixels, so it is filled before anything is drawn. Three themes
    // times two sizes give the six rows, each cell 320 pixels square.
    sheet.fill(Qt::gray);
    QPainter sp(&sheet);
    int row = 0;
    for (VelmorTheme theme : {VelmorTheme::Light, VelmorTheme::Dark, VelmorTheme::Notch}) {
        for (double size : {36.0, 80.0}) {
            int col = 0;
            for (const auto& [mood, at] : moments) {
                QImage img = render(frameAfter(mood, at, size), size, theme);
                // With a pixel ratio of 2 the painter would draw the image at half its size. A
                // ratio of 1 puts each image pixel on one pixel of the target.
                img.setDevicePixelRatio(1);
                QImage shown(img.size(), QImage::Format_ARGB32);
                shown.fill(theme == VelmorTheme::Light  ? QColor("#f4efe6")
                           : theme == VelmorTheme::Dark ? QColor("#1d1f27")
                                                        : Qt::black);
                // The painter is a temporary that ends with this statement, so nothing is still
                // painting on the picture when it is saved and copied to the sheet.
                QPainter(&shown).drawImage(0, 0, img);
                const QString name = QString("%1/%2-%3-%4-%5.png")
                                         .arg(dir, QString::fromUtf8(rawValue(theme).data()),
                                              QString::number(size), QString::fromUtf8(rawValue(mood).data()))
                                         .arg(at);
                ASSERT_TRUE(shown.save(name));
                sp.drawImage(col++ * 320, row * 320, shown);
            }
            ++row;
        }
    }
    sp.end();
    ASSERT_TRUE(sheet.save(QString(dir) + "/sheet.png"));
}

// A sheet per size: a row per form, entering, showing and leaving.
TEST(CharacterPictures, EveryFormEnteringShowingAndLeaving) {
    const QString dir = QString::fromStdString(test::picturesFolder("character"));
    // Seconds since the form was asked for, in rising order: the loop below only runs the clock
    // forward from one stamp to the next.
    const double stamps[] = {0.12, 0.3, 2.0, 2.2, 2.45};  // entering, entering, showing, leaving, leaving
    for (double size : {80.0, 36.0}) {
        // The side of a drawing at two pixels per unit, rounded up: size 80 gives 256, size 36
        // gives 115.2 and so 116.
        const int cell = int(std::ceil(160 * size / 100 * 2));
        // Five columns for the stamps and eight rows for the forms. With more than eight forms the
        // extra rows would fall outside the image and be clipped without failing the test.
        QImage sheet(5 * cell, 8 * cell, QImage::Format_ARGB32);
        sheet.fill(QColor("#1d1f27"));
        QPainter sp(&sheet);
        int row = 0;
        for (VelmorForm form : morph::kMorphForms) {
            // Each form gets a new character and morph built from the same values, so no row
            // carries anything over from the form before it.
            auto c = std::make_unique<VelmorCharacter>(VelmorMood::Liquid, size, VelmorTheme::Dark,
                                                       VelmorRandom{5, false});
            VelmorMorph m(std::move(c));
            VelmorFrame f;
            double t = 0;
            // Half a second of ticks at rest before the form is asked for. The clock t then runs
            // on without a jump, while since counts from the request.
            for (int i = 0; i < 30; ++i) m.frame(t += 1.0 / 60, 30, size, f);
            m.go(form, false);
            double since = 0;
            int col = 0;
            for (double at : stamps) {
                // Leaving begins here, when about 2.0 seconds have run, so the 2.2 and 2.45 cells
                // show roughly 0.2 and 0.45 seconds of it. The check on form() keeps the last
                // stamp from asking for Rest again.
                if (at > 2.1 && m.form() != VelmorForm::Rest) m.go(VelmorForm::Rest, false);
                // Runs only the ticks still lacking since the last cell, and stops at the first
                // tick at or past the stamp: 0.12 takes eight ticks and lands near 0.133.
                while (since < at) {
                    m.frame(t += 1.0 / 60, 30, size, f);
                    since += 1.0 / 60;
                }
                QImage img = drawMorph(m, f, size);
                img.setDevicePixelRatio(1);
                sp.drawImage(col++ * cell, row * cell, img);
            }
            ++row;
        }
        ASSERT_TRUE(sheet.save(QString("%1/morph-%2.png").arg(dir).arg(size)));
    }
}

// An outline of two points draws no body; the frame's own outline draws it whole.
TEST(CharacterPictures, TwoPointOutline) {
    // Both pictures come from this one frame, so the outline is all that differs between them. The
    // test asserts only that they are saved; whether a body shows is for the eye.
    const VelmorFrame f = frameAfter(VelmorMood::Liquid, 2, 80);
    const QString dir = QString::fromStdString(test::picturesFolder("character"));
    const VelmorPoint two[] = {{40, 50}, {60, 50}};
    ASSERT_TRUE(test::renderOutline(f, two).save(dir + "/two-point-outline.png"));
    ASSERT_TRUE(test::renderOutline(f, {}).save(dir + "/frame-outline.png"));
}

// Frames to hold a change of the renderer against: every mood at several moments per theme, size,
// pixel ratio and flat or not, and ticks through a cross-fade between forms, written to
// character-frames. With VELMOR_FRAMES_BEFORE naming such a folder from an earlier build, each frame
// is also compared with its namesake there (premultiplied, channel by channel) and the worst prints.
TEST(CharacterPictures, FramesToCompare) {
    const QString dir = QString::fromStdString(test::picturesFolder("character-frames"));
    // Null when the variable is unset. The frames are then written but not compared, and nothing
    // is printed at the end.
    const char* beforeDir = std::getenv("VELMOR_FRAMES_BEFORE");
    int compared = 0, worst = 0, offFiles = 0;
    double worstMean = 0;
    struct Difference {
        int worst = 0;
        double mean = 0;
    };
    QString worstName;
    // Saves one frame and, when there is an earlier folder, compares it and updates the totals
    // above. A failed ASSERT leaves only this lambda: the test is marked failed, but the loops go
    // on to the next frame.
    auto keep = [&](const QImage& drawn, const QString& name) {
        QImage img = drawn;
        img.setDevicePixelRatio(1);
        ASSERT_TRUE(img.convertToFormat(QImage::Format_ARGB32).save(dir + "/" + name));
        if (!beforeDir) return;
        // The file was saved without premultiplied alpha, so it is converted back to the format
        // the callers draw in. Compared that way, a colour difference in a nearly transparent
        // pixel weighs little.
        const QImage before = QImage(QString::fromLocal8Bit(beforeDir) + "/" + name)
                                  .convertToFormat(QImage::Format_ARGB32_Premultiplied);
        // An unreadable or absent file gives a null image, so a frame with no namesake in the
        // earlier folder fails here and is not counted as compared.
        ASSERT_FALSE(before.isNull()) << name.toStdString();
        // The loops read both images by the width and height of the new one, so a different size
        // must stop here.
        ASSERT_EQ(before.size(), img.size()) << name.toStdString();
        Difference d;
        long total = 0;
        for (int y = 0; y < img.height(); ++y) {
            const auto* a = reinterpret_cast<const QRgb*>(before.constScanLine(y));
            const auto* b = reinterpret_cast<const QRgb*>(img.constScanLine(y));
            for (int x = 0; x < img.width(); ++x) {
                // A pixel's difference is its largest over the four channels, not their sum: red
                // off by 4 and green off by 1 counts as 4.
                const int e =
                    std::max({std::abs(qAlpha(a[x]) - qAlpha(b[x])), std::abs(qRed(a[x]) - qRed(b[x])),
                              std::abs(qGreen(a[x]) - qGreen(b[x])), std::abs(qBlue(a[x]) - qBlue(b[x]))});
                d.worst = std::max(d.worst, e);
                total += e;
            }
        }
        d.mean = double(total) / (double(img.width()) * img.height());
        // Where a frame moved by more than rounding, a picture of where: each pixel's largest
        // difference, eight times over, on black.
        if (d.worst > 2) {
            QImage where(img.size(), QImage::Format_RGB32);
            for (int y = 0; y < img.height(); ++y) {
                const auto* a = reinterpret_cast<const QRgb*>(before.constScanLine(y));
                const auto* b = reinterpret_cast<const QRgb*>(img.constScanLine(y));
                for (int x = 0; x < img.width(); ++x) {
                    const int e = std::max(
                        {std::abs(qAlpha(a[x]) - qAlpha(b[x])), std::abs(qRed(a[x]) - qRed(b[x])),
                         std::abs(qGreen(a[x]) - qGreen(b[x])), std::abs(qBlue(a[x]) - qBlue(b[x]))});
                    // A difference of 3 becomes grey 24, and anything from 32 up is capped at
                    // white.
                    const int v = std::min(255, 8 * e);
                    where.setPixel(x, y, qRgb(v, v, v));
                }
            }
            ASSERT_TRUE(where.save(dir + "/moved-" + name));
        }
        ++compared;
        if (d.worst > 2) ++offFiles;
        // The worst mean and the worst channel are tracked apart and may come from different
        // frames. The name printed belongs to the worst channel, and the first frame to reach it
        // keeps it.
        worstMean = std::max(worstMean, d.mean);
        if (d.worst > worst) {
            worst = d.worst;
            worstName = name;
        }
    };
    // The name goes into the file name, so it must differ for each look or one frame would
    // overwrite another.
    struct Look {
        const char* name;
        double size;
        VelmorTheme theme;
        bool shadows;
    };
    const Look looks[] = {
        {"notch36", 36, VelmorTheme::Notch, true}, {"notch80", 80, VelmorTheme::Notch, true},
        {"dark80", 80, VelmorTheme::Dark, true},   {"light80", 80, VelmorTheme::Light, true},
        {"flat80", 80, VelmorTheme::Dark, false},
    };
    for (VelmorMood mood : kAllMoods) {
        for (double at : {0.56, 1.5, 2.0, 3.69, 4.5}) {
            for (const Look& look : looks) {
                // Drawn at both pixel ratios from the same frame, so those two pictures differ in
                // resolution only.
                const VelmorFrame f = frameAfter(mood, at, look.size);
                for (double dpr : {1.0, 2.0}) {
                    // The side in logical units, 57.6 for size 36. Rounding comes after the pixel
                    // ratio, giving 58 pixels at 1 and 116 at 2.
                    const double d = 160 * look.size / 100;
                    QImage img(int(std::ceil(d * dpr)), int(std::ceil(d * dpr)),
                               QImage::Format_ARGB32_Premultiplied);
                    img.setDevicePixelRatio(dpr);
                    img.fill(Qt::transparent);
                    {
                        // The inner block ends the painter before keep() reads the image.
                        QPainter p(&img);
                        VelmorDropRenderer(look.size, look.theme, 30, look.shadows).draw(f, p);
                    }
                    keep(img, QString("%1-%2-%3-x%4.png")
                                  .arg(QString::fromUtf8(rawValue(mood).data()))
                                  .arg(at)
                                  .arg(look.name)
                                  .arg(dpr));
                }
            }
        }
    }
    // Flame to water and back, every fifth tick of three seconds, at both sizes.
    for (double size : {36.0, 80.0}) {
        VelmorMorph m(std::make_unique<VelmorCharacter>(VelmorMood::Liquid, size, VelmorTheme::Notch,
                                                        VelmorRandom{1, false}));
        // Lives outside the loop, so all pictures of one size are handed the same layers.
        VelmorMorphLayers layers;
        VelmorFrame f;
        double t = 0;
        for (int frame = 0; frame < 180; ++frame) {
            // Tick 0 asks for Flame and tick 90 for Water, so each change gets a second and a half
            // of ticks.
            if (frame % 90 == 0)
                m.go(m.form() == VelmorForm::Flame ? VelmorForm::Water : VelmorForm::Flame, false);
            m.frame(t += 1.0 / 60, 30, size, f);
            // Skips only the drawing. The morph has already been moved on, so its clock advances
            // by one tick each round, and 36 of the 180 ticks are drawn per size.
            if (frame % 5 != 0) continue;
            const double d = 160 * size / 100;
            QImage img(int(std::ceil(d * 2)), int(std::ceil(d * 2)), QImage::Format_ARGB32_Premultiplied);
            img.setDevicePixelRatio(2);
            img.fill(Qt::transparent);
            {
                QPainter p(&img);
                VelmorMorphPicture picture(m.data(), m.look(), size, 30, layers);
                VelmorDropRenderer(size, VelmorTheme::Notch, 30).draw(f, p, &picture, m.data().points);
            }
            // The tick is padded to three digits, as in crossfade-36-005.png, so the files sort in
            // playing order.
            keep(img, QString("crossfade-%1-%2.png").arg(size).arg(frame, 3, 10, QChar('0')));
        }
    }
    // The differences are only reported: a large one does not fail the test.
    if (beforeDir)
        std::printf(
            "frames compared: %d, worst channel difference %d (%s), frames off by more than 2: %d, "
            "worst mean %.4f\n",
            compared, worst, qPrintable(worstName), offFiles, worstMean);
}

}  // namespace
}  // namespace velmor
