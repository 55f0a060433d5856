#pragma once
// Views of a command lay it out left to right whatever its text. Qt otherwise takes a paragraph's
// direction from its first strong letter, so a command that starts with a right-to-left letter
// would draw its parts in another order than the shell reads them: the part that runs after a
// "#". Main thread.

class QLabel;
class QTextDocument;

namespace velmor {

void layOutLeftToRight(QTextDocument* document);
// Also makes the label selectable: only then does it lay its text out in a document it can be
// told the direction of.
void layOutLeftToRight(QLabel* label);

}  // namespace velmor
