#pragma once
// One of the two choices of a decide or revisit box: on when the box's choice is its verb; a
// click turns it on (replacing the other) or off. Disabled while its key's run works.

#include <QPushButton>
#include <string>

#include "Velmor/docs/VelmorActions.h"

namespace velmor {

class VelmorPickButton : public QPushButton {
    Q_OBJECT
public:
    VelmorPickButton(VelmorActions::Verb verb, const QString& label, std::string key, VelmorActions& actions,
                     QWidget* parent = nullptr);

    VelmorActions::Verb verb() const { return m_verb; }
    void setOn(bool on);

private:
    void refresh();

    VelmorActions::Verb m_verb;
    std::string m_key;
    VelmorActions& m_actions;
};

}  // namespace velmor
