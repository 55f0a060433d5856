#include "Velmor/ui/InkText.h"

#include <algorithm>

namespace velmor {

namespace {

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
    label->setFont(font);
    label->setWordWrap(look.wrap);
    if (look.wrap && !look.yields) {
        // Its height follows the width it is given: a new policy would drop that from the label.
        QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Minimum);
        policy.setHeightForWidth(true);
        label->setSizePolicy(policy);
    }
    if (look.selectable) label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    if (look.maxWidth != QWIDGETSIZE_MAX) label->setMaximumWidth(look.maxWidth);
    if (look.name) label->setObjectName(QString::fromUtf8(look.name));
    setLabelColor(label, color);
}

}  // namespace

void setLabelColor(QLabel* label, const QColor& color) {
    QPalette pal = label->palette();
    pal.setColor(QPalette::WindowText, color);
    pal.setColor(QPalette::Text, color);
    // Inside a button a label takes the button's roles and draws with ButtonText: the same colour.
    pal.setColor(QPalette::ButtonText, color);
    label->setPalette(pal);
}

QLabel* inkLabel(const QString& text, const QFont& font, const QColor& color, const InkLabel& look,
                 QWidget* parent) {
    auto* label = look.hugs ? new HuggingLabel(parent) : new QLabel(parent);
    setInk(label, text, font, color, look);
    return label;
}

}  // namespace velmor
