// Pictures of the character: every mood per theme and size, every form of the morph, and the body
// drawn from an outline of two points against the frame's own.
#include <gtest/gtest.h>

#include <cmath>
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
    const std::pair<VelmorMood, double> moments[] = {
        {VelmorMood::Liquid, 2.0}, {VelmorMood::Thinking, 3.69}, {VelmorMood::Done, 0.56},
        {VelmorMood::Done, 1.0},   {VelmorMood::Urgent, 1.5},    {VelmorMood::Sleep, 4.5},
    };
    // Every picture also goes on one sheet: a row per theme and size.
    QImage sheet(6 * 320, 6 * 320, QImage::Format_ARGB32);
    sheet.fill(Qt::gray);
    QPainter sp(&sheet);
    int row = 0;
    for (VelmorTheme theme : {VelmorTheme::Light, VelmorTheme::Dark, VelmorTheme::Notch}) {
        for (double size : {36.0, 80.0}) {
            int col = 0;
            for (const auto& [mood, at] : moments) {
                QImage img = render(frameAfter(mood, at, size), size, theme);
                img.setDevicePixelRatio(1);
                QImage shown(img.size(), QImage::Format_ARGB32);
                shown.fill(theme == VelmorTheme::Light  ? QColor("#f4efe6")
                           : theme == VelmorTheme::Dark ? QColor("#1d1f27")
                                                        : Qt::black);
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
    const double stamps[] = {0.12, 0.3, 2.0, 2.2, 2.45};  // entering, entering, showing, leaving, leaving
    for (double size : {80.0, 36.0}) {
        const int cell = int(std::ceil(160 * size / 100 * 2));
        QImage sheet(5 * cell, 8 * cell, QImage::Format_ARGB32);
        sheet.fill(QColor("#1d1f27"));
        QPainter sp(&sheet);
        int row = 0;
        for (VelmorForm form : morph::kMorphForms) {
            auto c = std::make_unique<VelmorCharacter>(VelmorMood::Liquid, size, VelmorTheme::Dark,
                                                       VelmorRandom{5, false});
            VelmorMorph m(std::move(c));
            VelmorFrame f;
            double t = 0;
            for (int i = 0; i < 30; ++i) m.frame(t += 1.0 / 60, 30, size, f);
            m.go(form, false);
            double since = 0;
            int col = 0;
            for (double at : stamps) {
                if (at > 2.1 && m.form() != VelmorForm::Rest) m.go(VelmorForm::Rest, false);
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
    const VelmorFrame f = frameAfter(VelmorMood::Liquid, 2, 80);
    const QString dir = QString::fromStdString(test::picturesFolder("character"));
    const VelmorPoint two[] = {{40, 50}, {60, 50}};
    ASSERT_TRUE(test::renderOutline(f, two).save(dir + "/two-point-outline.png"));
    ASSERT_TRUE(test::renderOutline(f, {}).save(dir + "/frame-outline.png"));
}

}  // namespace
}  // namespace velmor
