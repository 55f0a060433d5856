#pragma once
// One note or card of a chat day in the shared card frame: a hairline on top, the title, the
// quoted words, quiet lines and a row of text links that call the thread. A link that starts work
// is disabled with its card's other link until the thread sets the outcome. Main thread.

#include <QWidget>

#include "Velmor/chat/VelmorNote.h"

namespace velmor {

class VelmorThread;

namespace VelmorNoteCard {

// The note's row; null for a kind this view does not draw (the manual card has its own page).
QWidget* make(const VelmorNote& note, VelmorThread& thread, QWidget* parent);

}  // namespace VelmorNoteCard
}  // namespace velmor
