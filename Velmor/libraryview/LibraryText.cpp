#include "Velmor/libraryview/LibraryText.h"

#include <QPaintEvent>
#include <QPainter>

#include "Velmor/ui/ColorFromHex.h"
#include "Velmor/ui/VelmorFonts.h"
#include "Velmor/ui/VelmorToolTip.h"

namespace velmor {

namespace {

void styled(QLabel* l, const LibraryLook& look) {
    QFont f = systemFont(look.points, look.weight);
    f.setItalic(look.italic);
    l->setFont(f);
    // A style sheet, not the palette: a parent's style sheet (a plain button's) would override it.
    l->setStyleSheet(QString("color:%1;").arg(colorFromHex(look.hex).name()));
    l->setWordWrap(look.wrap);
}

// Draws its text cut with an ellipsis when the row gives it less than it needs.
class ElidedLabel : public QLabel {
public:
    using QLabel::QLabel;
    QColor m_color;
    QSize minimumSizeHint() const override { return {20, QLabel::minimumSizeHint().height()}; }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setPen(m_color);
        p.setFont(font());
        p.drawText(rect(), Qt::AlignLeft | Qt::AlignVCenter,
                   fontMetrics().elidedText(text(), Qt::ElideRight, width()));
    }
};

}  // namespace

QLabel* libraryLabel(const std::string& text, const LibraryLook& look, QWidget* parent) {
    auto* l = new QLabel(parent);
    l->setTextFormat(Qt::PlainText);
    l->setText(QString::fromStdString(text));
    styled(l, look);
    if (look.wrap) l->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Minimum);
    return l;
}

QLabel* libraryElided(const std::string& text, const LibraryLook& look, QWidget* parent) {
    auto* l = new ElidedLabel(parent);
    l->setTextFormat(Qt::PlainText);
    l->setText(QString::fromStdString(text));
    styled(l, {look.points, look.weight, look.hex, false, look.italic});
    l->m_color = colorFromHex(look.hex);
    setPlainToolTip(l, l->text());
    l->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    return l;
}

}  // namespace velmor
