#include "Velmor/sheetview/VelmorStandInPage.h"

#include <QLabel>
#include <QVBoxLayout>

namespace velmor {

VelmorStandInPage::VelmorStandInPage(VelmorPage page, QWidget* parent) : QWidget(parent) {
    setObjectName(QString::fromStdString("page-" + pageRaw(page)));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(22, 20, 22, 20);
    column->setSpacing(8);
    auto* title = new QLabel(QString::fromStdString(pageTitle(page)), this);
    title->setTextFormat(Qt::PlainText);
    title->setStyleSheet("color:#F4EFE6; font-size:20px; font-weight:700;");
    auto* line = new QLabel("This page is not built yet.", this);
    line->setObjectName("notBuilt");
    line->setStyleSheet("color:#857F75; font-size:12px;");
    column->addWidget(title);
    column->addWidget(line);
    column->addStretch(1);
}

}  // namespace velmor
