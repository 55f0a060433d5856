#pragma once
// Pictures of the character as the renderer draws them, for the renderer's tests and the picture
// tool: a seeded character's frame after some seconds in a mood, and that frame drawn, plain or
// through a morph.

#include <cmath>
#include <span>

#include <QImage>
#include <QPainter>

#include "Velmor/character/VelmorCharacter.h"
#include "Velmor/character/VelmorMorph.h"
#include "Velmor/characterview/VelmorDropRenderer.h"
#include "Velmor/characterview/VelmorMorphPicture.h"

namespace velmor::test {

// A frame of a seeded character that has spent `seconds` in `mood` at 60 fps.
inline VelmorFrame frameAfter(VelmorMood mood, double seconds, double size, bool fromLiquid = true) {
    VelmorCharacter c(fromLiquid ? VelmorMood::Liquid : mood, size, VelmorTheme::Dark,
                      VelmorRandom{11, false});
    c.enter(mood);
    VelmorFrame f;
    for (int i = 0; i <= static_cast<int>(seconds * 60); ++i) c.frame(i / 60.0, f);
    return f;
}

inline QImage render(const VelmorFrame& f, double size, VelmorTheme theme, double overflow = 30,
                     double dpr = 2, VelmorMorphDrawing* morph = nullptr) {
    const double d = (100 + 2 * overflow) * size / 100;
    QImage img(static_cast<int>(std::ceil(d * dpr)), static_cast<int>(std::ceil(d * dpr)),
               QImage::Format_ARGB32_Premultiplied);
    img.setDevicePixelRatio(dpr);
    img.fill(Qt::transparent);
    QPainter p(&img);
    VelmorDropRenderer(size, theme, overflow).draw(f, p, morph);
    return img;
}

// A morph's frame drawn in the dark theme at a pixel ratio of 2, through `layers` when given.
inline QImage drawMorph(VelmorMorph& m, const VelmorFrame& f, double size,
                        VelmorMorphLayers* layers = nullptr) {
    VelmorMorphLayers own;
    const double d = 160 * size / 100;
    QImage img(int(std::ceil(d * 2)), int(std::ceil(d * 2)), QImage::Format_ARGB32_Premultiplied);
    img.setDevicePixelRatio(2);
    img.fill(Qt::transparent);
    QPainter p(&img);
    VelmorMorphPicture picture(m.data(), m.look(), size, 30, layers ? *layers : own);
    VelmorDropRenderer(size, VelmorTheme::Dark, 30).draw(f, p, &picture, m.data().points);
    return img;
}

// `f` drawn at size 80 in the dark theme with its body filled from `outline` (empty: the frame's own).
inline QImage renderOutline(const VelmorFrame& f, std::span<const VelmorPoint> outline) {
    const double d = (100 + 2 * 30) * 80 / 100.0;
    QImage img(static_cast<int>(std::ceil(d)), static_cast<int>(std::ceil(d)),
               QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    QPainter p(&img);
    VelmorDropRenderer(80, VelmorTheme::Dark, 30).draw(f, p, nullptr, outline);
    return img;
}

}  // namespace velmor::test
