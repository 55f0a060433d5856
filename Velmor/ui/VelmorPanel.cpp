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
    if (content) static_cast<QVBoxLayout*>(layout())->addWidget(content, 0, Qt::AlignCenter);
}

void VelmorPanel::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QPainterPath shape;
    shape.addRoundedRect(r, kCorner, kCorner);
    p.fillPath(shape, VelmorInk::panel());
    p.save();
    p.setClipPath(shape);
    VelmorInk::paintGlow(p, r);
    p.restore();
    p.setPen(QPen(VelmorInk::panelEdge(), 1));
    p.drawPath(shape);
}

}  // namespace velmor
