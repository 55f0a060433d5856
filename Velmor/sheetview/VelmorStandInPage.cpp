/*
 * Lays out a placeholder page in its constructor: two labels in one column, held at the top of
 * whatever area the page is given.
 */
#include "Velmor/sheetview/VelmorStandInPage.h"

#include <QLabel>
#include <QVBoxLayout>

#include "Velmor/ui/InkText.h"
#include "Velmor/ui/VelmorFonts.h"
#include "Velmor/ui/VelmorInk.h"
namespace velmor {

VelmorStandInPage::VelmorStandInPage(VelmorPage page, QWidget* parent) : QWidget(parent) {
    // The object name joins "page-" to the page's raw name, so each page's widget can be told
    // apart by findChild.
    setObjectName(QString::fromStdString("page-" + pageRaw(page)));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(22, 20, 22, 20);
    column->setSpacing(8);
    auto* title = inkLabel(QString::fromStdString(pageTitle(page)), systemFont(20, QFont::Bold),
                           QColor("#F4EFE6"), InkLabel{}, this);
    auto* line = inkLabel("This page is not built yet.", systemFont(12), VelmorInk::faint(),
                          InkLabel{.name = "notBuilt"}, this);
    column->addWidget(title);
    column->addWidget(line);
    // The stretch takes the spare height; without it the labels would spread down the page.
    column->addStretch(1);
}

}  // namespace velmor
