#pragma once
// A still liquid drop in the island's light colour: the stand-in for the animated character. It
// never takes clicks and never runs a timer.

#include <QColor>

#include "Velmor/island/IslandCharacter.h"

namespace velmor {

class StaticDropView final : public IslandCharacter {
    Q_OBJECT
public:
    explicit StaticDropView(QWidget* parent = nullptr, QColor colour = QColor("#F4EFE6"));

    void setMoving(bool moving) override { m_moving = moving; }
    void setFramesPerSecond(int fps) override { m_fps = fps; }
    void setOpacity(double opacity) override;
    void setColour(QColor colour);
    bool moving() const { return m_moving; }
    double opacity() const { return m_opacity; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QColor m_colour;
    double m_opacity = 1;
    bool m_moving = false;
    int m_fps = 60;
};

}  // namespace velmor
