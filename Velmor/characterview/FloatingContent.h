#pragma once
// The character panel's content: an accessible button "Velmor" whose press does what a click does.
// A press and release within 4 points is a click; further, it drags the panel and settles it on
// release. The right button opens the two-item menu. Main thread only.

#include <QAbstractButton>
#include <QPoint>
#include <QPointer>

namespace velmor {

class VelmorFloating;

class FloatingContent : public QAbstractButton {
    Q_OBJECT
public:
    static constexpr double kDragThreshold = 4;

    FloatingContent(VelmorFloating* owner, QWidget* parent);

    // Whether a point of this view lies on the character's body circle.
    bool onBody(QPointF point) const;

protected:
    void paintEvent(QPaintEvent*) override {}
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    bool hitButton(const QPoint& pos) const override { return onBody(pos); }

private:
    void menu(QPoint at);

    QPointer<VelmorFloating> m_owner;
    QPointF m_pressAt;
    QPoint m_originAt;
    bool m_moved = false;
    bool m_pressed = false;
};

}  // namespace velmor
