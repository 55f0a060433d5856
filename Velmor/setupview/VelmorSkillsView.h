#pragma once
// The "Your skills" section: the list, the paste box, and the whole text of a skill that waits,
// which must have been on screen before it can be brought in.

#include "Velmor/setup/VelmorSkillsModel.h"
#include "Velmor/setupview/SetupListView.h"

namespace velmor {

class VelmorSkillsView : public SetupListView {
    Q_OBJECT
public:
    explicit VelmorSkillsView(VelmorSkillsModel& model, QWidget* parent = nullptr);

private:
    void draw() override;
    VelmorSkillsModel& m_model;
};

}  // namespace velmor
