#pragma once
// The "Your skills" section: the list, the paste box, and the whole text of a skill that waits,
// which must have been on screen before it can be brought in.

#include <QWidget>

#include "Velmor/setup/VelmorSkillsModel.h"

class QVBoxLayout;

namespace velmor {

class VelmorSkillsView : public QWidget {
    Q_OBJECT
public:
    explicit VelmorSkillsView(VelmorSkillsModel& model, QWidget* parent = nullptr);

private:
    void redraw();
    VelmorSkillsModel& m_model;
    QVBoxLayout* m_box;
};

}  // namespace velmor
