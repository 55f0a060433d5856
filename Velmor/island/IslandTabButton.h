#pragma once
// One tab of the island header: a small symbol on a rounded background, with a blue dot when
// something runs behind it.

#include <QColor>

#include "Velmor/ui/VelmorHoverButton.h"

namespace velmor {

class IslandTabButton : public VelmorHoverButton {
    Q_OBJECT
public:
    IslandTabButton(QString symbol, QString label, QWidget* parent = nullptr);

    void setOn(bool on);
    void setDot(bool dot);
    bool isOn() const { return m_on; }
    bool hasDot() const { return m_dot; }
    const QString& symbol() const { return m_symbol; }
    QColor symbolColour() const;
    QSize sizeHint() const override { return {30, 22}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString m_symbol;
    bool m_on = false;
    bool m_dot = false;
};

}  // namespace velmor
