/*
 * Draws one line of plain text, shortened to the label's width, with the whole text as its tooltip
 * when it does not fit. Painting and the tooltip both rely on shownText().
 */
#include "Velmor/island/IslandElidedLabel.h"

#include <QPainter>
#include <QStyle>

#include "Velmor/ui/VelmorToolTip.h"

namespace velmor {

IslandElidedLabel::IslandElidedLabel(const QString& text, QWidget* parent) : QLabel(text, parent) {
    setTextFormat(Qt::PlainText);
    setWordWrap(false);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

QString IslandElidedLabel::shownText() const {
    const QRect room = contentsRect();
    return fontMetrics().elidedText(text(), Qt::ElideRight, room.width());
}

QSize IslandElidedLabel::minimumSizeHint() const {
    const QSize full = QLabel::minimumSizeHint();
    // Lets a layout squeeze the label to the width of three ellipses: at 12 pixels each that is
    // 36, while a text 20 pixels wide keeps its 20.
    return {std::min(full.width(), fontMetrics().horizontalAdvance(QStringLiteral("…")) * 3), full.height()};
}

void IslandElidedLabel::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setFont(font());
    p.setPen(palette().color(foregroundRole()));
    style()->drawItemText(&p, contentsRect(), int(alignment()) | Qt::TextSingleLine, palette(), isEnabled(),
                          shownText(), foregroundRole());
}

void IslandElidedLabel::resizeEvent(QResizeEvent* event) {
    QLabel::resizeEvent(event);
    setPlainToolTip(this, shownText() == text() ? QString() : text());
}

}  // namespace velmor
