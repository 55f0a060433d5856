#pragma once
// Tooltips that show their text as written. Qt reads any tooltip that looks like markup as rich
// text, so a job name, a path or a model's words in a tooltip could restyle it, hide a part of it
// or load a picture. Every tooltip whose text comes from outside Velmor goes through here. Main
// thread.

#include <QString>

class QWidget;

namespace velmor {

// `text` as a tooltip shows it: hidden characters as marks (ShownText::cleaned); a text Qt would
// take for markup escaped, line breaks kept. Other text comes back as it is; the empty text stays
// empty (no tooltip).
QString plainToolTip(const QString& text);
// Sets `widget`'s tooltip to plainToolTip(text).
void setPlainToolTip(QWidget* widget, const QString& text);

}  // namespace velmor
