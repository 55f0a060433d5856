#include "Velmor/ui/VelmorInk.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

namespace velmor {
namespace {

double channel(double c) {
    c /= 255.0;
    return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}

double luminance(const QColor& c) {
    return 0.2126 * channel(c.red()) + 0.7152 * channel(c.green()) + 0.0722 * channel(c.blue());
}

double contrast(const QColor& a, const QColor& b) {
    const double la = luminance(a), lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// `top` drawn over `under` covering `share` of each pixel, as the screen blends them.
QColor over(const QColor& top, const QColor& under, double share) {
    auto mix = [&](int t, int u) { return int(std::lround(t * share + u * (1 - share))); };
    return QColor(mix(top.red(), under.red()), mix(top.green(), under.green()),
                  mix(top.blue(), under.blue()));
}

// Small words in a thin font never reach their whole ink: even the strongest pixel of a stroke is
// part ground. The faint ink keeps 4.5:1 where strokes cover nine tenths of a pixel, on the panel and
// on the light grounds drawn over it, so its words read whatever font the desktop gives.
TEST(VelmorInk, FaintWordsHoldTheirContrastWhereThinStrokesFallShortOfTheInk) {
    const QColor& panel = VelmorInk::panel();
    struct Ground {
        const char* name;
        QColor colour;
    } grounds[] = {
        {"panel", panel},
        {"hover", over(VelmorInk::hover(), panel, VelmorInk::hover().alphaF())},
        {"fill", over(VelmorInk::fill(), panel, VelmorInk::fill().alphaF())},
    };
    for (const Ground& g : grounds) {
        const QColor stroke = over(VelmorInk::faint(), g.colour, 0.9);
        EXPECT_GE(contrast(stroke, g.colour), 4.5) << g.name;
    }
}

}  // namespace
}  // namespace velmor
