/*
 * Makes plain-text labels with a set font, colour and sizing. inkLabel picks the label class, then
 * setInk applies the look and ends in setLabelColor, which can also be called later to recolour a
 * label. Whether a label needs its colour in a style sheet too is stored on the label as a
 * property, so later recolouring keeps to it.
 */
#include "Velmor/ui/InkText.h"

#include <QPainter>
#include <QStyle>
#include <algorithm>

#include "Velmor/ui/VelmorToolTip.h"

namespace velmor {

namespace {

constexpr const char* kHoldsColour = "inkHoldsColour";

// Asks for the width of its text on one line, up to its maximum width, and for the height that
// width needs. With a maximum of 200, a text 120 pixels wide asks for 121 and one of 300 asks for
// 200.
class HuggingLabel : public QLabel {
public:
    using QLabel::QLabel;
    QSize sizeHint() const override {
        const int oneLine = fontMetrics().horizontalAdvance(text()) + 1;
        const int w = std::min(oneLine, maximumWidth());
        return {w, heightForWidth(w)};
    }
};

void setInk(QLabel* label, const QString& text, const QFont& font, const QColor& color,
            const InkLabel& look) {
    label->setTextFormat(Qt::PlainText);
    label->setText(text);
    QFont f = font;
    // Only a hint for font matching: the font's own family still wins where it is installed.
    if (look.figures) f.setStyleHint(QFont::Monospace);
    label->setFont(f);
    label->setWordWrap(look.wrap);
    if (look.wrap && !look.yields) {
        // Its height follows the width it is given: a new policy would drop that from the label.
        QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Minimum);
        policy.setHeightForWidth(true);
        label->setSizePolicy(policy);
    }
    if (look.narrows) {
        // Starts from the current policy, so the height-for-width set above survives. Ignored lets
        // a layout make the label narrower than its text.
        QSizePolicy policy = label->sizePolicy();
        policy.setHorizontalPolicy(QSizePolicy::Ignored);
        label->setSizePolicy(policy);
    }
    if (look.selectable) label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    if (look.maxWidth != QWIDGETSIZE_MAX) label->setMaximumWidth(look.maxWidth);
    if (look.name) label->setObjectName(QString::fromUtf8(look.name));
    // Must be set before setLabelColor, which reads it.
    if (look.holdsColour) label->setProperty(kHoldsColour, true);
    setLabelColor(label, color);
}

}  // namespace

InkElidedLabel::InkElidedLabel(Qt::TextElideMode mode, bool tipWhileCut, QWidget* parent)
    : QLabel(parent), m_mode(mode), m_tipWhileCut(tipWhileCut) {
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

// text() keeps the full words and the cut is worked out from the present width, so a label made
// wider shows more again.
QString InkElidedLabel::shownText() const {
    return fontMetrics().elidedText(text(), m_mode, contentsRect().width());
}

QSize InkElidedLabel::minimumSizeHint() const {
    // Room for an ellipsis and a letter or two, never more than the whole words need.
    const QSize full = QLabel::minimumSizeHint();
    // If an ellipsis is 12 pixels wide the minimum is 36, but a word of 20 pixels asks for just
    // 20.
    return {std::min(full.width(), fontMetrics().horizontalAdvance(QStringLiteral("…")) * 3), full.height()};
}

void InkElidedLabel::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setFont(font());
    p.setPen(palette().color(foregroundRole()));
    style()->drawItemText(&p, contentsRect(), int(alignment()) | Qt::TextSingleLine, palette(), isEnabled(),
                          shownText(), foregroundRole());
}

void InkElidedLabel::resizeEvent(QResizeEvent* event) {
    QLabel::resizeEvent(event);
    // A tip that differs from the last one set here came from other code and is left alone.
    if (!m_tipWhileCut || toolTip() != m_ownTip) return;
    setPlainToolTip(this, isCut() ? text() : QString());
    // Read back from the widget, so the next comparison uses the tip as the widget holds it.
    m_ownTip = toolTip();
}

void setLabelColor(QLabel* label, const QColor& color) {
    QPalette pal = label->palette();
    pal.setColor(QPalette::WindowText, color);
    pal.setColor(QPalette::Text, color);
    // Inside a button a label takes the button's roles and draws with ButtonText: the same colour.
    pal.setColor(QPalette::ButtonText, color);
    label->setPalette(pal);
    // A style sheet wins over the palette, so a label under one needs its colour stated this way
    // too. HexArgb keeps the alpha. The call replaces any sheet the label had of its own.
    if (label->property(kHoldsColour).toBool())
        label->setStyleSheet(QStringLiteral("color:%1;").arg(color.name(QColor::HexArgb)));
}

QLabel* inkLabel(const QString& text, const QFont& font, const QColor& color, const InkLabel& look,
                 QWidget* parent) {
    QLabel* label;
    // Eliding is tested first, so a look that sets both elide and hugs gets the eliding label.
    if (look.elide != Qt::ElideNone)
        label = new InkElidedLabel(look.elide, look.tipWhileCut, parent);
    else if (look.hugs)
        label = new HuggingLabel(parent);
    else
        label = new QLabel(parent);
    setInk(label, text, font, color, look);
    return label;
}

}  // namespace velmor
