#pragma once
// The pieces every setup step is drawn from: paragraphs, notes, warnings, an ok line, the button
// row with its skip button, small print and a labelled field. Fixed point sizes, hex colours.

#include <QString>
#include <QWidget>
#include <functional>

class QLabel;
class QLineEdit;

namespace velmor {

namespace setupblocks {

QLabel* para(const QString& text, QWidget* parent);
QLabel* note(const QString& text, QWidget* parent);
QWidget* warn(const QString& text, QWidget* parent);
QWidget* ok(const QString& text, QWidget* parent);
QLabel* small(const QString& text, QWidget* parent);
// A row of buttons: the main one (primary) and, when `skip` is given, the skip button after it.
QWidget* buttons(const QString& main, std::function<void()> run, bool enabled, const QString& skipTitle,
                 std::function<void()> skip, QWidget* parent);
QWidget* field(const QString& label, QLineEdit** edit, QWidget* parent);

}  // namespace setupblocks

}  // namespace velmor
