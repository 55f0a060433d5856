/*
 * Lets wide content scroll sideways inside a page that scrolls vertically. Its height is never
 * left to the layout: fit() fixes it from the content and runs again when either the view or the
 * content changes size.
 */
#include "Velmor/docsview/VelmorSideScroll.h"

#include <QEvent>
#include <QPainter>
#include <QScrollBar>
#include <QWheelEvent>

namespace velmor {

VelmorSideScroll::VelmorSideScroll(QWidget* content, QWidget* parent) : QScrollArea(parent) {
    setFrameShape(QFrame::NoFrame);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    // The content keeps its own width; resized to the viewport, it would never be wider and never
    // scroll.
    setWidgetResizable(false);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    viewport()->setAutoFillBackground(false);
    setWidget(content);
    // The scroll area would paint its content opaque in the palette's colour.
    content->setAutoFillBackground(false);
    content->adjustSize();
    horizontalScrollBar()->setStyleSheet(
        "QScrollBar:horizontal { height: 6px; background: transparent; margin: 0; }"
        "QScrollBar::handle:horizontal { background: rgba(255,255,255,0.22); border-radius: 3px; min-width: "
        "24px; }"
        "QScrollBar::add-line:horizontal, QScrollBar::sub-line:horizontal { width: 0; }"
        "QScrollBar::add-page:horizontal, QScrollBar::sub-page:horizontal { background: transparent; }");
    content->installEventFilter(this);
    fit();
}

QSize VelmorSideScroll::sizeHint() const {
    return QSize(widget() ? widget()->width() : 0, height());
}

QSize VelmorSideScroll::minimumSizeHint() const {
    // No least width, so wide content cannot force the column around it to grow.
    return QSize(0, height());
}

void VelmorSideScroll::fit() {
    QWidget* content = widget();
    if (!content) return;
    // A viewport without width has not been laid out yet and must not count as too narrow. With
    // content 500 by 40, a viewport 300 wide and a bar hint of 6, the height is 46; at 600 wide it
    // is 40.
    const bool wider = content->width() > viewport()->width() && viewport()->width() > 0;
    const int h = content->height() + (wider ? horizontalScrollBar()->sizeHint().height() : 0);
    // Setting the height brings another resizeEvent and so another fit(); the check ends that
    // loop.
    if (h != height()) setFixedHeight(h);
}

void VelmorSideScroll::setBackground(const QColor& color) {
    m_background = color;
    viewport()->update();
}

void VelmorSideScroll::paintEvent(QPaintEvent*) {
    if (m_background.alpha() > 0) QPainter(viewport()).fillRect(viewport()->rect(), m_background);
}

void VelmorSideScroll::resizeEvent(QResizeEvent* e) {
    QScrollArea::resizeEvent(e);
    fit();
}

bool VelmorSideScroll::eventFilter(QObject* watched, QEvent* e) {
    if (watched == widget() && e->type() == QEvent::Resize) fit();
    // The base class also watches its content and updates the scroll bar's range on a resize, so
    // the event must go on to it.
    return QScrollArea::eventFilter(watched, e);
}

void VelmorSideScroll::wheelEvent(QWheelEvent* e) {
    if (qAbs(e->angleDelta().x()) > qAbs(e->angleDelta().y())) {
        QScrollArea::wheelEvent(e);
        return;
    }
    // An ignored wheel event travels to the parent. Ties go there too: a turn of 30 sideways and
    // 120 down moves the page.
    e->ignore();
}

}  // namespace velmor
