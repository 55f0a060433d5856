#include "Velmor/ui/VelmorToolTip.h"

#include <QTextDocument>
#include <QWidget>
#include <algorithm>

#include "shared/text/ShownText.h"

namespace velmor {
namespace {

constexpr qsizetype kWholeLine = 80;

}  // namespace

QString plainToolTip(const QString& text) {
    if (text.isEmpty()) return {};
    const QString shown = QString::fromStdString(ShownText::cleaned(text.toStdString()));
    // Qt shows a tooltip as rich text exactly when it might be; only then does it need escaping,
    // wrapped so Qt still takes it as rich text and shows the characters.
    if (!Qt::mightBeRichText(shown)) return shown;
    const QString escaped = shown.toHtmlEscaped();
    qsizetype longest = 0;
    for (const auto line : QStringView(shown).split(u'\n')) longest = std::max(longest, line.size());
    // Short lines stay whole; longer ones wrap in a box of a plain tooltip's width, where Qt would
    // otherwise wrap rich text into a narrow column.
    if (longest <= kWholeLine) return "<p style='white-space:pre'>" + escaped + "</p>";
    return "<table width='480'><tr><td style='white-space:pre-wrap'>" + escaped + "</td></tr></table>";
}

void setPlainToolTip(QWidget* widget, const QString& text) {
    if (widget) widget->setToolTip(plainToolTip(text));
}

}  // namespace velmor
