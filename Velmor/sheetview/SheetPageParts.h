#pragma once
// Pieces the sheet's list pages share: the scrolling column they fill.

#include <QLabel>
#include <QString>
#include <QVBoxLayout>
#include <QWidget>
#include <string>

namespace velmor {

class VelmorSheetModel;

// Fills `page` with a frameless scroll area holding a column at most 780 wide; returns the
// column, which ends in a stretch.
QVBoxLayout* sheetPageColumn(QWidget* page);
// The same column in a scroll area that gives the page back its offset through the sheet model
// (VelmorRememberedScroll; `index` -1 for a kept page).
QVBoxLayout* sheetPageColumn(QWidget* page, VelmorSheetModel& model, int index = -1);

}  // namespace velmor
