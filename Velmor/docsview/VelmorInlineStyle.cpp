/*
 * Layers one run's styles over its block's base format, in an order that matters because later
 * steps override earlier ones.
 */
#include "Velmor/docsview/VelmorInlineStyle.h"

#include "Velmor/ui/ColorFromHex.h"
#include "Velmor/ui/VelmorFonts.h"

namespace velmor {

QColor VelmorInlineStyle::linkColor() {
    static const QColor c = colorFromHex("#7AB7FF");
    return c;
}

QTextCharFormat VelmorInlineStyle::apply(const QTextCharFormat& base, const VelmorRun& run, double size) {
    QTextCharFormat f = base;
    if (run.has(kCode)) {
        // Replaces every font property, so it must come before bold, italic and strikeout, which
        // it would wipe. The base weight is passed on, so code in a semibold block stays semibold.
        f.setFont(monoFont(size * 0.9, base.font().weight()), QTextCharFormat::FontPropertiesAll);
        f.setBackground(QColor(255, 255, 255, qRound(255 * 0.07)));
        static const QColor code = colorFromHex("#E2C08D");
        f.setForeground(code);
    }
    if (run.has(kStrong)) f.setFontWeight(QFont::Bold);
    if (run.has(kEmphasized)) f.setFontItalic(true);
    if (run.has(kStrikethrough)) f.setFontStrikeOut(true);
    if (!run.link.empty()) {
        f.setAnchor(true);
        f.setAnchorHref(QString::fromStdString(run.link));
        // Set last, so it wins over the code colour.
        f.setForeground(linkColor());
    }
    return f;
}

}  // namespace velmor
