#include "Velmor/ui/VelmorLeftToRight.h"

#include <QLabel>
#include <QTextDocument>
#include <QTextOption>

namespace velmor {

void layOutLeftToRight(QTextDocument* document) {
    if (!document) return;
    QTextOption option = document->defaultTextOption();
    option.setTextDirection(Qt::LeftToRight);
    document->setDefaultTextOption(option);
}

void layOutLeftToRight(QLabel* label) {
    if (!label) return;
    label->setLayoutDirection(Qt::LeftToRight);
    label->setTextInteractionFlags(label->textInteractionFlags() | Qt::TextSelectableByMouse);
    // A selectable label keeps its text in a document of its own, reachable only as its child; the
    // label keeps that document's option when its text changes.
    layOutLeftToRight(label->findChild<QTextDocument*>());
}

}  // namespace velmor
