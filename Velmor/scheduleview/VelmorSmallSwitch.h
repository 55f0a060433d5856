#pragma once
// An on/off switch at the smallest control size, without a label: a pill with a knob.

#include <QAbstractButton>

namespace velmor {

class VelmorSmallSwitch : public QAbstractButton {
    Q_OBJECT
public:
    explicit VelmorSmallSwitch(QWidget* parent = nullptr);
    QSize sizeHint() const override { return {26, 15}; }

protected:
    void paintEvent(QPaintEvent*) override;
};

}  // namespace velmor
