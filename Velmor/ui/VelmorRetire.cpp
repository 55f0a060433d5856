#include "Velmor/ui/VelmorRetire.h"

#include <QLayout>
#include <QWidget>

namespace velmor {

void retireWidget(QWidget* widget) {
    if (!widget) return;
    // Quiet first: hiding a field that has the keys ends its editing, and a field on its way out
    // must not report that as a change (a time picker would write its old time back).
    widget->blockSignals(true);
    for (QObject* inside : widget->findChildren<QObject*>()) inside->blockSignals(true);
    widget->hide();
    widget->setParent(nullptr);
    widget->deleteLater();
}

void retireLayoutItems(QLayout* layout) {
    if (!layout) return;
    while (QLayoutItem* item = layout->takeAt(0)) {
        if (QWidget* w = item->widget()) retireWidget(w);
        if (QLayout* inner = item->layout()) retireLayoutItems(inner);
        delete item;
    }
}

}  // namespace velmor
