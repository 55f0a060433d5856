#include "Velmor/ui/InkText.h"

namespace velmor {

void setLabelColor(QLabel* label, const QColor& color) {
    QPalette pal = label->palette();
    pal.setColor(QPalette::WindowText, color);
    pal.setColor(QPalette::Text, color);
    // Inside a button a label takes the button's roles and draws with ButtonText: the same colour.
    pal.setColor(QPalette::ButtonText, color);
    label->setPalette(pal);
}

QLabel* inkLabel(const QString& text, const QFont& font, const QColor& color, bool wrap, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setFont(font);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(wrap);
    if (wrap) {
        // Its height follows the width it is given: a new policy would drop that from the label.
        QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Minimum);
        policy.setHeightForWidth(true);
        label->setSizePolicy(policy);
    }
    setLabelColor(label, color);
    return label;
}

}  // namespace velmor
