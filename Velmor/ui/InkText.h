#pragma once
// A label in one font and one colour, wrapping or on one line; the shared way views put text up.

#include <QColor>
#include <QFont>
#include <QLabel>

namespace velmor {

QLabel* inkLabel(const QString& text, const QFont& font, const QColor& color, bool wrap,
                 QWidget* parent = nullptr);
void setLabelColor(QLabel* label, const QColor& color);

}  // namespace velmor
