#pragma once
// Finding the sheet the whole shell shows, and whether one of its pages has come to rest in front.

#include <QAbstractAnimation>
#include <QApplication>
#include <QWidget>

#include "Velmor/sheetview/VelmorSheetView.h"

namespace velmor::test {

inline VelmorSheetView* sheetViewShown() {
    for (QWidget* w : QApplication::allWidgets())
        if (auto* found = qobject_cast<VelmorSheetView*>(w)) return found;
    return nullptr;
}

// Shown, with no fade running and no effect left on it.
inline bool restingPage(QWidget* page) {
    return page && page->isVisible() &&
           page->findChildren<QAbstractAnimation*>(QString(), Qt::FindDirectChildrenOnly).isEmpty() &&
           !page->graphicsEffect();
}

}  // namespace velmor::test
