#include "Velmor/ui/VelmorRetire.h"

#include <QApplication>
#include <QLayout>
#include <QWidget>

namespace velmor {

void retireWidget(QWidget* widget) {
    if (!widget) return;
    // Quiet first: hiding a field that has the keys ends its editing, and a field on its way out
    // must not report that as a change (a time picker would write its old time back).
    widget->blockSignals(true);
    for (QObject* inside : widget->findChildren<QObject*>()) inside->blockSignals(true);
    // The keys' focus inside it (the button just clicked) goes to the nearest holder around it.
    // Left to hide(), it would pass to the next widget of the window, and a scroll area around
    // would scroll to that one, however far.
    if (QWidget* focused = QApplication::focusWidget();
        focused && (focused == widget || widget->isAncestorOf(focused))) {
        QWidget* holder = widget->parentWidget();
        while (holder && !holder->isWindow() && holder->focusPolicy() == Qt::NoFocus)
            holder = holder->parentWidget();
        if (holder && holder->focusPolicy() != Qt::NoFocus)
            holder->setFocus(Qt::OtherFocusReason);
        else
            focused->clearFocus();
    }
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

void replaceRetiring(QLayout* layout, QWidget* old, QWidget* fresh) {
    delete layout->replaceWidget(old, fresh);
    retireWidget(old);
}

}  // namespace velmor
