/*
 * Builds the scrolling column that the list pages fill. Both overloads only choose the scroll
 * area, a plain one or one tied to the sheet model, and pass it to the same helper, which makes
 * the content widget and returns its layout.
 */
#include "Velmor/sheetview/SheetPageParts.h"

#include <QFrame>
#include <QScrollArea>

#include "Velmor/sheetview/VelmorRememberedScroll.h"

namespace velmor {

namespace {

QVBoxLayout* columnIn(QWidget* page, QScrollArea* scroll) {
    auto* outer = new QVBoxLayout(page);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* content = new QWidget;
    content->setMaximumWidth(780);
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(22, 20, 22, 20);
    column->setSpacing(0);
    // This stretch holds short content at the top, so callers insert their widgets before it.
    column->addStretch(1);
    scroll->setWidget(content);
    outer->addWidget(scroll);
    return column;
}

}  // namespace

QVBoxLayout* sheetPageColumn(QWidget* page) {
    auto* scroll = new QScrollArea(page);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setStyleSheet(
        "QScrollArea { background:transparent; } QScrollArea > QWidget > QWidget { background:transparent; "
        "}");
    return columnIn(page, scroll);
}

QVBoxLayout* sheetPageColumn(QWidget* page, VelmorSheetModel& model, int index) {
    return columnIn(page, new VelmorRememberedScroll(model, index, true, page));
}

}  // namespace velmor
