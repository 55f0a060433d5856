#include "Velmor/ui/VelmorToolTip.h"

#include <QWidget>

#include "shared/text/ShownText.h"

namespace velmor {

QString plainToolTip(const QString& text) {
    if (text.isEmpty()) return {};
    const QString shown = QString::fromStdString(ShownText::cleaned(text.toStdString()));
    // Escaped and wrapped in a paragraph, so Qt takes it as rich text and shows the characters.
    return "<p style='white-space:pre-wrap'>" + shown.toHtmlEscaped() + "</p>";
}

void setPlainToolTip(QWidget* widget, const QString& text) {
    if (widget) widget->setToolTip(plainToolTip(text));
}

}  // namespace velmor
