#pragma once
// The card that says the manual changed: the change in plain sentences (every changed line, in a
// scrolling list once there are nine or more) and Accept, enabled only while the change shows.

#include <QWidget>

#include "Velmor/setup/VelmorManualModel.h"

class QVBoxLayout;

namespace velmor {

class VelmorManualCard : public QWidget {
    Q_OBJECT
public:
    explicit VelmorManualCard(VelmorManualModel& model, QWidget* parent = nullptr);

private:
    void redraw();
    VelmorManualModel& m_model;
    QVBoxLayout* m_box;
};

}  // namespace velmor
