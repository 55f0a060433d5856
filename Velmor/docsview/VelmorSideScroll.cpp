#include "Velmor/docsview/VelmorSideScroll.h"

#include <QEvent>
#include <QScrollBar>
#include <QWheelEvent>

namespace velmor {

VelmorSideScroll::VelmorSideScroll(QWidget* content, QWidget* parent) : QScrollArea(parent) {
    setFrameShape(QFrame::NoFrame);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setWidgetResizable(false);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setStyleSheet("QScrollArea { background: transparent; border: none; }");
    viewport()->setAutoFillBackground(false);
    setWidget(content);
    content->adjustSize();
    content->installEventFilter(this);
    fit();
}

QSize VelmorSideScroll::sizeHint() const {
    return QSize(widget() ? widget()->width() : 0, height());
}

QSize VelmorSideScroll::minimumSizeHint() const {
    return QSize(0, height());
}

void VelmorSideScroll::fit() {
    QWidget* content = widget();
    if (!content) return;
    const bool wider = content->width() > viewport()->width() && viewport()->width() > 0;
    const int h = content->height() + (wider ? horizontalScrollBar()->sizeHint().height() : 0);
    if (h != height()) setFixedHeight(h);
}

void VelmorSideScroll::resizeEvent(QResizeEvent* e) {
    QScrollArea::resizeEvent(e);
    fit();
}

bool VelmorSideScroll::eventFilter(QObject* watched, QEvent* e) {
    if (watched == widget() && e->type() == QEvent::Resize) fit();
    return QScrollArea::eventFilter(watched, e);
}

void VelmorSideScroll::wheelEvent(QWheelEvent* e) {
    if (qAbs(e->angleDelta().x()) > qAbs(e->angleDelta().y())) {
        QScrollArea::wheelEvent(e);
        return;
    }
    e->ignore();
}

}  // namespace velmor
