/*
 * Stores a widget's actions in a named child object and gives Qt a factory that recognises widgets
 * with such a child. set() installs the factory once, swaps the stored actions and drops an
 * ordinary interface Qt may already hold for the widget. GroupInterface keeps no copy of the
 * actions but looks them up on each request, so a later set() also reaches an interface that
 * already exists.
 */
#include "Velmor/ui/VelmorAccessibleGroup.h"

#include <QAccessibleWidget>
#include <QWidget>

namespace velmor::VelmorAccessibleGroup {
namespace {

// The actions live beside the widget, as a child the accessible interface finds.
class GroupActions final : public QObject {
public:
    GroupActions(QObject* parent, std::vector<Action> actions, QAccessible::Role role)
        : QObject(parent), actions(std::move(actions)), role(role) {
        setObjectName(QStringLiteral("velmorAccessibleGroup"));
    }
    std::vector<Action> actions;
    QAccessible::Role role;
};

// GroupActions has no Q_OBJECT, so the search really goes by the object name: no other direct
// child may carry it. Looking at direct children only keeps a group nested deeper from being taken
// for this widget's own.
GroupActions* actionsOf(QObject* object) {
    return object ? object->findChild<GroupActions*>(QStringLiteral("velmorAccessibleGroup"),
                                                     Qt::FindDirectChildrenOnly)
                  : nullptr;
}

class GroupInterface final : public QAccessibleWidget {
public:
    GroupInterface(QWidget* widget, QAccessible::Role role) : QAccessibleWidget(widget, role) {}

    // The four overrides have to agree: a tool may look for children by count, by index or by a
    // point on the screen, and must find none each way.
    int childCount() const override { return 0; }
    QAccessibleInterface* child(int) const override { return nullptr; }
    int indexOfChild(const QAccessibleInterface*) const override { return -1; }
    QAccessibleInterface* childAt(int, int) const override { return nullptr; }

    QString text(QAccessible::Text t) const override {
        // The description is given as the value too, for tools that read an item's name and value.
        if (t == QAccessible::Value) return widget()->accessibleDescription();
        return QAccessibleWidget::text(t);
    }

    QStringList actionNames() const override {
        QStringList names;
        if (GroupActions* a = actionsOf(object())) {
            for (const Action& action : a->actions) names << action.name;
        }
        return names;
    }
    // An unknown name does nothing. Where two actions share a name, the first one that has
    // something to run is used.
    void doAction(const QString& name) override {
        GroupActions* a = actionsOf(object());
        if (!a) return;
        for (const Action& action : a->actions) {
            if (action.name == name && action.run) {
                action.run();
                return;
            }
        }
    }
    QStringList keyBindingsForAction(const QString&) const override { return {}; }
};

// Null tells Qt that this factory has no interface for the object, so it goes on looking; that is
// the answer for each widget without stored actions.
QAccessibleInterface* factory(const QString&, QObject* object) {
    auto* widget = qobject_cast<QWidget*>(object);
    GroupActions* a = actionsOf(widget);
    return a ? new GroupInterface(widget, a->role) : nullptr;
}

}  // namespace

void set(QWidget* widget, std::vector<Action> actions, QAccessible::Role role) {
    static const bool installed = [] {
        QAccessible::installFactory(factory);
        return true;
    }();
    (void)installed;
    // The old object goes first: with two children of the same name the lookup could still find
    // the old actions.
    if (GroupActions* old = actionsOf(widget)) delete old;
    new GroupActions(widget, std::move(actions), role);
    // Qt makes and keeps an interface as soon as a widget announces a change (its name set in its
    // constructor): that one goes, so the next question gets the group.
    if (QAccessibleInterface* made = QAccessible::queryAccessibleInterface(widget)) {
        // A GroupInterface may stay, since it will find the new actions by itself.
        if (!dynamic_cast<GroupInterface*>(made))
            QAccessible::deleteAccessibleInterface(QAccessible::uniqueId(made));
    }
}

}  // namespace velmor::VelmorAccessibleGroup
