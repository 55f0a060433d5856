#pragma once
// The application's one look for what no view styles by hand: the Fusion style and a dark palette
// made from VelmorInk, set once at start-up before any window is made. Text areas, number and time
// fields, scroll bars, plain buttons and the system's dialogs then draw dark with the app's light
// text; a view styles only what differs. Main thread.

#include <QPalette>

class QApplication;

namespace velmor {

class VelmorAppTheme {
public:
    // The palette every widget starts from.
    static QPalette palette();
    // Sets the style and the palette on `app`.
    static void apply(QApplication& app);
    // WCAG contrast ratio of two opaque colours, 1 to 21.
    static double contrast(const QColor& a, const QColor& b);
};

}  // namespace velmor
