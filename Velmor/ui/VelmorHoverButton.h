#pragma once
// A button that knows whether the pointer is over it. The drawn buttons share this: entering or
// leaving sets the flag and calls hoverChanged(), which repaints unless a button animates instead.

#include <QAbstractButton>

namespace velmor {

class VelmorHoverButton : public QAbstractButton {
    Q_OBJECT
public:
    using QAbstractButton::QAbstractButton;

    bool hovered() const { return m_hovered; }

protected:
    virtual void hoverChanged() { update(); }
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    bool m_hovered = false;
};

}  // namespace velmor
