#include "Velmor/ui/VelmorToolTip.h"

#include <QTextDocument>
#include <QWidget>

#include "shared/text/ShownText.h"

namespace velmor {

QString plainToolTip(const QString& text) {
    if (text.isEmpty()) return {};
    const QString shown = QString::fromStdString(ShownText::cleaned(text.toStdString()));
    // Qt shows a tooltip as rich text exactly when it might be; only then does it need escaping,
    // wrapped in a paragraph so Qt still takes it as rich text and shows the characters.
    if (!Qt::mightBeRichText(shown)) return shown;
    return "<p style='white-space:pre-wrap'>" + shown.toHtmlEscaped() + "</p>";
}

void setPlainToolTip(QWidget* widget, const QString& text) {
    if (widget) widget->setToolTip(plainToolTip(text));
}

}  // namespace velmor
