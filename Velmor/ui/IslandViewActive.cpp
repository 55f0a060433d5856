/*
 * Keeps the flag as a dynamic property on one widget and finds it from below by walking up the
 * parents, so no copy has to be kept in step. set() stores the value before it sends the event,
 * because receivers ask of() again while they handle it.
 */
#include "Velmor/ui/IslandViewActive.h"

#include <QCoreApplication>
#include <QVariant>
#include <QWidget>

namespace velmor {
namespace {
constexpr const char* kProperty = "islandViewActive";
}

QEvent::Type IslandViewActive::changedEvent() {
    static const auto type = static_cast<QEvent::Type>(QEvent::registerEventType());
    return type;
}

void IslandViewActive::set(QWidget* widget, bool active) {
    widget->setProperty(kProperty, active);
    QEvent event(changedEvent());
    QCoreApplication::sendEvent(widget, &event);
    for (QWidget* child : widget->findChildren<QWidget*>()) QCoreApplication::sendEvent(child, &event);
}

bool IslandViewActive::of(const QWidget* widget) {
    // The nearest widget with the property decides, so an inner false holds under an outer true.
    for (const QWidget* w = widget; w; w = w->parentWidget()) {
        QVariant v = w->property(kProperty);
        if (v.isValid()) return v.toBool();
    }
    return true;
}

}  // namespace velmor
