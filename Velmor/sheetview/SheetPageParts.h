#pragma once
// Pieces the sheet's list pages share: the scrolling column they fill, and outside words shown
// only as plain text.

#include <QLabel>
#include <QString>
#include <QVBoxLayout>
#include <QWidget>
#include <string>

namespace velmor {

// Fills `page` with a frameless scroll area holding a column at most 780 wide; returns the
// column, which ends in a stretch.
QVBoxLayout* sheetPageColumn(QWidget* page);

QLabel* plainWords(const std::string& text, const QString& style, QWidget* parent, bool wrap = false);

}  // namespace velmor
