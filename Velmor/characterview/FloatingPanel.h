#pragma once
// The floating character's and the bubble's window: a frameless, translucent tool window above
// ordinary windows that never takes keyboard focus or activates.

#include <QWidget>

namespace velmor {

class FloatingPanel : public QWidget {
    Q_OBJECT
public:
    explicit FloatingPanel(QWidget* parent = nullptr);

signals:
    void moved();

protected:
    void moveEvent(QMoveEvent* event) override;
};

}  // namespace velmor
