#pragma once
// Taking a widget out of a view that is being rebuilt. A rebuild is often asked for from inside a
// click on a button of the part being replaced (an answer that changes the model the view follows),
// and deleting that button under its own click handler frees what the handler is still using. So
// the widget leaves its parent and layout at once (hidden, no longer found among the view's
// children) and is deleted when control is back in the event loop. Main thread only.

class QLayout;
class QWidget;

namespace velmor {

// Silences `widget` and everything in it (as deleting would), hides it, takes it from its parent
// (and so from its layout) and deletes it later. Null is allowed.
void retireWidget(QWidget* widget);

// Empties `layout`: every widget in it (and in the layouts it holds) is retired, every item freed.
void retireLayoutItems(QLayout* layout);

// Puts `fresh` in the place `old` holds in `layout`, frees the item that held `old` (the layout
// hands it back rather than deleting it) and retires `old`.
void replaceRetiring(QLayout* layout, QWidget* old, QWidget* fresh);

}  // namespace velmor
