#pragma once
// The small building blocks the board's cards share: the head line, the filled answer button and
// the quiet "Answer in <host>" button.

#include <QColor>
#include <QString>
#include <optional>

class QPushButton;
class QWidget;

namespace velmor::CardWidgets {

// folder · what            trailing
QWidget* head(const QString& folder, const QString& what, const std::optional<QString>& trailing,
              QWidget* parent);
QPushButton* button(const QString& title, QColor tint, QColor textColour, bool enabled, QWidget* parent);
void setButtonEnabled(QPushButton* button, QColor tint, QColor textColour, bool enabled);
QPushButton* terminalButton(const QString& label, QWidget* parent);
QString hex(QColor colour);

}  // namespace velmor::CardWidgets
