#pragma once
// The standing orders section: one row per rule with its state and links.

#include <QWidget>

#include "Velmor/setup/VelmorOrdersModel.h"

class QVBoxLayout;

namespace velmor {

class VelmorOrdersView : public QWidget {
    Q_OBJECT
public:
    explicit VelmorOrdersView(VelmorOrdersModel& model, QWidget* parent = nullptr);

private:
    void redraw();
    VelmorOrdersModel& m_model;
    QVBoxLayout* m_box;
};

}  // namespace velmor
