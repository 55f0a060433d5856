/*
 * Builds a dark QPalette from the inks and sets it on the application together with the Fusion
 * style. Translucent inks pass through onPanel() first, which flattens them to the colour they
 * would show on the panel. palette() fills the three colour groups alike and then overrides part
 * of the disabled one. contrast() stands apart and measures two colours by the WCAG formula, with
 * luminance() and channel() as its steps.
 */
#include "Velmor/ui/VelmorAppTheme.h"

#include <QApplication>
#include <QStyle>
#include <QStyleFactory>
#include <algorithm>
#include <cmath>

#include "Velmor/core/AppLog.h"
#include "Velmor/ui/VelmorInk.h"

namespace velmor {
namespace {

// An ink with an opacity, laid on the panel: palettes take opaque colours.
QColor onPanel(const QColor& ink) {
    const QColor& under = VelmorInk::panel();
    // Each channel is top * a + bottom * (1 - a), rounded: white at 0.10 over a channel of 16 is
    // 25.5 + 14.4 = 39.9, so 40. An opaque ink comes back with its own channels.
    const double a = ink.alphaF();
    auto mix = [a](int top, int bottom) { return static_cast<int>(std::lround(top * a + bottom * (1 - a))); };
    return QColor(mix(ink.red(), under.red()), mix(ink.green(), under.green()),
                  mix(ink.blue(), under.blue()));
}

// Undoes the sRGB curve, turning 0 to 255 into linear light from 0 to 1. Values up to 10 take the
// straight part, since 10 / 255 is about 0.039; 11 and above take the power.
double channel(double c) {
    c /= 255.0;
    return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}

// The weights add up to 1, so white gives 1 and black gives 0.
double luminance(const QColor& c) {
    return 0.2126 * channel(c.red()) + 0.7152 * channel(c.green()) + 0.0722 * channel(c.blue());
}

}  // namespace

// The lighter colour goes on top, so the order of the arguments does not matter. White and black
// give 1.05 / 0.05 = 21, and equal colours give 1. Alpha is not looked at, so a translucent colour
// has to be flattened before it is measured.
double VelmorAppTheme::contrast(const QColor& a, const QColor& b) {
    const double la = luminance(a), lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

QPalette VelmorAppTheme::palette() {
    const QColor window = VelmorInk::panel();
    const QColor base = onPanel(VelmorInk::fill());  // fields a little above the page
    const QColor button = onPanel(VelmorInk::withAlpha(Qt::white, 0.10));
    const QColor text = VelmorInk::text();
    const QColor title = VelmorInk::title();
    const QColor off = VelmorInk::faint();

    QPalette p;
    // Active and inactive get the same colours, so a window does not change its look when it loses
    // focus. The disabled group is filled here too, which is why its own colours must be set after
    // the loop.
    for (const auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        p.setColor(group, QPalette::Window, window);
        p.setColor(group, QPalette::WindowText, text);
        p.setColor(group, QPalette::Base, base);
        p.setColor(group, QPalette::AlternateBase, onPanel(VelmorInk::hover()));
        p.setColor(group, QPalette::Text, text);
        p.setColor(group, QPalette::PlaceholderText, VelmorInk::soft());
        p.setColor(group, QPalette::Button, button);
        p.setColor(group, QPalette::ButtonText, title);
        p.setColor(group, QPalette::BrightText, VelmorInk::red());
        p.setColor(group, QPalette::ToolTipBase, button);
        p.setColor(group, QPalette::ToolTipText, title);
        p.setColor(group, QPalette::Highlight, VelmorInk::working());
        p.setColor(group, QPalette::HighlightedText, VelmorInk::onChosen());
        p.setColor(group, QPalette::Link, VelmorInk::working());
        p.setColor(group, QPalette::LinkVisited, VelmorInk::working());
        // What Fusion draws frames, grooves and bevels with.
        p.setColor(group, QPalette::Light, onPanel(VelmorInk::withAlpha(Qt::white, 0.22)));
        p.setColor(group, QPalette::Midlight, onPanel(VelmorInk::withAlpha(Qt::white, 0.14)));
        p.setColor(group, QPalette::Mid, onPanel(VelmorInk::withAlpha(Qt::white, 0.08)));
        p.setColor(group, QPalette::Dark, QColor(0x05, 0x05, 0x05));
        p.setColor(group, QPalette::Shadow, Qt::black);
    }
    // Greyed, still readable on the page: faint is the lightest grey that keeps 4.5:1 on it.
    p.setColor(QPalette::Disabled, QPalette::WindowText, off);
    p.setColor(QPalette::Disabled, QPalette::Text, off);
    p.setColor(QPalette::Disabled, QPalette::ButtonText, off);
    // A selection in a disabled field turns grey instead of keeping the working colour.
    p.setColor(QPalette::Disabled, QPalette::Highlight, onPanel(VelmorInk::withAlpha(Qt::white, 0.22)));
    p.setColor(QPalette::Disabled, QPalette::HighlightedText, title);
    return p;
}

void VelmorAppTheme::apply(QApplication& app) {
    // The factory returns null for a style it does not have. setStyle() takes ownership of the
    // style, so it is not deleted here.
    if (QStyle* fusion = QStyleFactory::create(QStringLiteral("Fusion")))
        QApplication::setStyle(fusion);
    else
        appendAppLog("Velmor: the Fusion style is missing; the system's style stays");
    // Set after either branch, so the dark colours are also in place when the system's style
    // stays.
    app.setPalette(palette());
}

}  // namespace velmor
