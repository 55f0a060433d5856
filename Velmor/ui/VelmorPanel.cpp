/*
 * Hosts one content widget at a time on a painted rounded backdrop. The constructor and later
 * callers both go through setContent, which retires the old widget and lays out the new one, while
 * paintEvent draws only what lies behind it.
 */
#include "Velmor/ui/VelmorPanel.h"

#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include "Velmor/ui/VelmorInk.h"
#include "Velmor/ui/VelmorRetire.h"

namespace velmor {

VelmorPanel::VelmorPanel(QWidget* content, QWidget* parent) : QWidget(parent) {
    setObjectName("velmorPanel");
    setAttribute(Qt::WA_TranslucentBackground);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    if (content) setContent(content);
}

void VelmorPanel::setContent(QWidget* content) {
    retireWidget(m_content);
    m_content = content;
    if (!content) return;
    // Content that asks to grow both ways fills the panel (the sheet's card); any other is centred.
    const QSizePolicy policy = content->sizePolicy();
    // Both directions must carry the flag: Expanding by Expanding fills, Expanding by Fixed is
    // centred.
    const bool fills = (policy.horizontalPolicy() & QSizePolicy::ExpandFlag) &&
                       (policy.verticalPolicy() & QSizePolicy::ExpandFlag);
    static_cast<QVBoxLayout*>(layout())->addWidget(content, fills ? 1 : 0,
                                                   fills ? Qt::Alignment() : Qt::AlignCenter);
}

void VelmorPanel::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QPainterPath shape;
    shape.addRoundedRect(r, kCorner, kCorner);
    p.fillPath(shape, VelmorInk::panel());
    // The clip keeps the glow inside the rounded corners; it is lifted before the edge is drawn,
    // or the stroke's outer half would be cut.
    p.save();
    p.setClipPath(shape);
    VelmorInk::paintGlow(p, r);
    p.restore();
    p.setPen(QPen(VelmorInk::panelEdge(), 1));
    p.drawPath(shape);
}

}  // namespace velmor
