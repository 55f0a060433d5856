#pragma once
// The standing orders section: one row per rule with its state and links.

#include "Velmor/setup/VelmorOrdersModel.h"
#include "Velmor/setupview/SetupListView.h"

namespace velmor {

class VelmorOrdersView : public SetupListView {
    Q_OBJECT
public:
    explicit VelmorOrdersView(VelmorOrdersModel& model, QWidget* parent = nullptr);

private:
    void draw() override;
    VelmorOrdersModel& m_model;
};

}  // namespace velmor
