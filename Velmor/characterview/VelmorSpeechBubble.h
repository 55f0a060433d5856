#pragma once
// The speech bubble's outline: a rounded body with an 8-point strip kept on one side for the tail,
// whose point sits on that side's edge `lift` points above the bottom. Pure geometry, y down.

#include <QPainterPath>
#include <QRectF>

namespace velmor {

struct VelmorSpeechBubble {
    static constexpr double kTailStrip = 8;
    static constexpr double kCorner = 18;
    static constexpr double kTailHeight = 12;

    bool tailLeft = true;
    double lift = 0;

    // The lift the tail really gets in a rectangle of this height: never below the bottom line,
    // never into the top corner.
    double liftIn(double height) const;
    QPainterPath path(const QRectF& r) const;
};

}  // namespace velmor
