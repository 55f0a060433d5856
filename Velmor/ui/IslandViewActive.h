#pragma once
// Whether the island view that holds a widget is active. The island sets it to false on the
// widget where its view is not active; animated views read it (true when no ancestor set it)
// and stop animating while it is false. Setting it tells every descendant with an event.

#include <QEvent>

class QWidget;

namespace velmor {

class IslandViewActive {
public:
    static void set(QWidget* widget, bool active);
    static bool of(const QWidget* widget);
    // The event sent to every descendant when the flag of an ancestor changes.
    static QEvent::Type changedEvent();
};

}  // namespace velmor
