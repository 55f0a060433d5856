#pragma once
// The small building blocks the board's cards share: the head line, the filled answer button,
// the quiet "Answer in <host>" button and the thin scroll bar.

#include <QColor>
#include <QString>
#include <optional>

class QAbstractScrollArea;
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
// The island's own scroll bar for a card's scroll view: a thin light handle on nothing, no arrows,
// instead of the desktop's bar.
void thinScrollBar(QAbstractScrollArea* area);

}  // namespace velmor::CardWidgets
