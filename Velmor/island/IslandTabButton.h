#pragma once
// One tab of the island header: a small symbol on a rounded background, with a blue dot when
// something runs behind it.

#include "Velmor/ui/VelmorHoverButton.h"

namespace velmor {

class IslandTabButton : public VelmorHoverButton {
    Q_OBJECT
public:
    IslandTabButton(QString glyph, QString label, QWidget* parent = nullptr);

    void setOn(bool on);
    void setDot(bool dot);
    bool isOn() const { return m_on; }
    bool hasDot() const { return m_dot; }
    QSize sizeHint() const override { return {30, 22}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString m_glyph;
    bool m_on = false;
    bool m_dot = false;
};

}  // namespace velmor
