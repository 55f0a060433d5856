#include "Velmor/ui/InkText.h"

namespace velmor {

void setLabelColor(QLabel* label, const QColor& color) {
    QPalette pal = label->palette();
    pal.setColor(QPalette::WindowText, color);
    pal.setColor(QPalette::Text, color);
    label->setPalette(pal);
}

QLabel* inkLabel(const QString& text, const QFont& font, const QColor& color, bool wrap, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setFont(font);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(wrap);
    if (wrap) label->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Minimum);
    setLabelColor(label, color);
    return label;
}

}  // namespace velmor
