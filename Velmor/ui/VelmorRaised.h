#pragma once
// The raised-card look: a dark card with a hairline edge, an optional soft glow and shadow.
// paint() draws it behind a widget's content from its paintEvent.

#include <optional>

#include <QColor>
#include <QFont>

class QPainter;
class QRectF;

namespace velmor {

class VelmorRaised {
public:
    static const QColor& card();
    static const QColor& lifted();
    static const QColor& edge();
    static const QColor& well();
    static QFont mono();

    static constexpr double kShadowRadius = 14;
    static constexpr double kShadowOffsetY = 6;
    static double shadowOpacity(bool shadow) { return shadow ? 0.38 : 0.0; }

    static void paint(QPainter& painter, const QRectF& rect, double corner, std::optional<QColor> glow,
                      bool shadow);
};

}  // namespace velmor
