#pragma once
// The one dark palette every view draws with. Members are made once and shared; any thread may
// read them. glow is painted, not a colour: two radial blue gradients from opposite corners.

#include <QColor>
#include <QString>

class QPainter;
class QRectF;

namespace velmor {

class VelmorInk {
public:
    static const QColor& panel();
    static const QColor& panelEdge();
    static const QColor& glowBlue();
    static const QColor& line();
    static const QColor& rule();
    static const QColor& hover();
    static const QColor& fill();
    static const QColor& chosen();
    static const QColor& onChosen();
    static const QColor& title();
    static const QColor& text();
    static const QColor& soft();
    static const QColor& faint();
    static const QColor& working();
    static const QColor& amber();
    static const QColor& green();
    static const QColor& red();
    // The island's dimmed text, its hovered tab and its lock mark.
    static const QColor& dim();
    static const QColor& hoveredTab();
    static const QColor& lock();
    // The board cards' second and third text.
    static const QColor& cardSoft();
    static const QColor& cardDim();

    // White (or any colour) at an opacity.
    static QColor withAlpha(const QColor& c, double opacity);
    // The colour as a style sheet value, "rgba(r,g,b,a)" with the opacity between 0 and 1.
    static QString css(const QColor& c);
    // Paints the glow into `rect`; the caller clips.
    static void paintGlow(QPainter& painter, const QRectF& rect);
};

}  // namespace velmor
