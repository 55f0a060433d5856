#include "Velmor/ui/VelmorRetire.h"

#include <QLayout>
#include <QWidget>

namespace velmor {

void retireWidget(QWidget* widget) {
    if (!widget) return;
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
