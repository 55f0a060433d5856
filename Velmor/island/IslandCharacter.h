#pragma once
// The character the island embeds at its rim and in the finished card. The animated character
// replaces StaticDropView behind this interface; the island only sizes, moves and fades it and
// says whether it should move and how fast.

#include <QWidget>

namespace velmor {

class IslandCharacter : public QWidget {
    Q_OBJECT
public:
    using QWidget::QWidget;

    virtual void setMoving(bool moving) = 0;
    virtual void setFramesPerSecond(int fps) = 0;
    // 0 hides the character, 1 shows it fully.
    virtual void setOpacity(double opacity) = 0;
};

}  // namespace velmor
