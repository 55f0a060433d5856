#pragma once
// Makes one widget a single element for assistive tools: its children are hidden from them, it
// reads as its accessible name and description, and it offers named actions in place of the
// buttons inside it. A row of links then reads as one item with "Show report" among its actions.
// Main thread only.

#include <QAccessible>
#include <QString>
#include <QStringList>
#include <functional>
#include <vector>

class QWidget;

namespace velmor::VelmorAccessibleGroup {

struct Action {
    QString name;
    std::function<void()> run;
};

// Replaces the actions `widget` offers; the widget keeps its own name and description.
void set(QWidget* widget, std::vector<Action> actions, QAccessible::Role role = QAccessible::ListItem);

}  // namespace velmor::VelmorAccessibleGroup
