#pragma once
// Counts the widgets made into, or taken out of, the one it watches as their parent: a view that
// sets its parts in place shows none, one that builds them again shows each.

#include <QEvent>
#include <QObject>

namespace velmor::test {

struct WidgetChurn : QObject {
    int added = 0;
    int removed = 0;
    int changes() const { return added + removed; }
    bool eventFilter(QObject*, QEvent* e) override {
        if (e->type() != QEvent::ChildAdded && e->type() != QEvent::ChildRemoved) return false;
        if (!static_cast<QChildEvent*>(e)->child()->isWidgetType()) return false;
        ++(e->type() == QEvent::ChildAdded ? added : removed);
        return false;
    }
};

}  // namespace velmor::test
