#include "Velmor/characterview/FloatingPanel.h"

#include <QEvent>
#include <QImage>
#include <QTimer>
#include <QWindow>
#include <utility>
#include <vector>

#include "Velmor/ui/VelmorPanels.h"
#include "platform/panelhints/PanelHints.h"

namespace velmor {

FloatingPanel::FloatingPanel(QWidget* parent)
    // A window of its own, not a tool window: Qt makes a tool window transient for the
    // application, and window managers (KWin) hide such a utility window while another
    // application is active, which for Velmor is always.
    : QWidget(parent, Qt::Window | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint |
                          Qt::WindowDoesNotAcceptFocus | Qt::NoDropShadowWindowHint) {
    setAttribute(Qt::WA_ShowWithoutActivating);
    setAttribute(Qt::WA_TranslucentBackground);
    setAttribute(Qt::WA_NoSystemBackground);
    setFocusPolicy(Qt::NoFocus);
    // Beside the island, not over it: showing it does not step the island aside.
    setProperty(VelmorPanels::kAboveTheIsland, true);
    setWindowTitle("Velmor");
}

void FloatingPanel::setShapeHints(PanelHints* hints, bool shaped) {
    m_hints = hints;
    setShaped(shaped);
}

void FloatingPanel::setShaped(bool shaped) {
    if (!m_hints) return;
    m_shaped = shaped;
    if (!shaped) {
        if (m_sent && windowHandle()) m_hints->setShownRegion(windowHandle(), std::nullopt);
        m_sent.reset();
        return;
    }
    update();  // the next paint gives the shape
    queueFollow();
}

QRegion FloatingPanel::drawnRegion(const QImage& image) {
    const QImage argb =
        image.format() == QImage::Format_ARGB32_Premultiplied || image.format() == QImage::Format_ARGB32
            ? image
            : image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    const int width = argb.width();
    const int height = argb.height();
    // Each row's runs of drawn pixels; a row that repeats the one above only makes its band taller.
    // The bands are built as QRegion keeps them (y-x sorted, runs apart, equal rows merged) and
    // handed over at once: a region added to per run costs far more than the scan.
    QList<QRect> rects;
    std::vector<std::pair<int, int>> runs, previous;
    qsizetype bandStart = 0;  // the first rect of the previous row's band
    for (int y = 0; y < height; ++y) {
        const auto* row = reinterpret_cast<const QRgb*>(argb.constScanLine(y));
        runs.clear();
        for (int x = 0; x < width;) {
            while (x < width && qAlpha(row[x]) < 128) ++x;
            if (x == width) break;
            const int start = x;
            while (x < width && qAlpha(row[x]) >= 128) ++x;
            runs.emplace_back(start, x - start);
        }
        if (!runs.empty() && runs == previous) {
            for (qsizetype i = bandStart; i < rects.size(); ++i) rects[i].setBottom(y);
            continue;
        }
        bandStart = rects.size();
        for (const auto& [x, w] : runs) rects.append(QRect(x, y, w, 1));
        std::swap(runs, previous);
    }
    QRegion region;
    if (!rects.isEmpty()) region.setRects(rects.constData(), static_cast<int>(rects.size()));
    return region;
}

bool FloatingPanel::event(QEvent* event) {
    if (event->type() == QEvent::UpdateRequest) queueFollow();
    return QWidget::event(event);
}

bool FloatingPanel::eventFilter(QObject* watched, QEvent* event) {
    if (watched == windowHandle() &&
        (event->type() == QEvent::UpdateRequest || event->type() == QEvent::Expose))
        queueFollow();
    return QWidget::eventFilter(watched, event);
}

void FloatingPanel::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Sent before the window is mapped: a window manager drops the states of a withdrawn window,
    // so a panel shown again (the bubble at each reminder) would come back in the task bar.
    if (m_hints && windowHandle()) m_hints->setOnAllDesktops(windowHandle());
    // A repaint may reach the window without passing the widget first.
    if (QWindow* window = windowHandle(); window && window != m_watched) {
        window->installEventFilter(this);
        m_watched = window;
    }
    queueFollow();
}

// After the paint of this round (children included), drawn again for its shape.
void FloatingPanel::queueFollow() {
    if (!m_shaped || m_followQueued) return;
    m_followQueued = true;
    QTimer::singleShot(0, this, [this] {
        m_followQueued = false;
        if (m_shaped) followDrawing();
    });
}

QRegion FloatingPanel::logicalRegion(const QRegion& device, double ratio) {
    if (ratio == 1.0) return device;
    // Outward to whole points: a pixel the drawing touches is never cut from the shape.
    QRegion logical;
    for (const QRect& r : device)
        logical +=
            QRectF(r.x() / ratio, r.y() / ratio, r.width() / ratio, r.height() / ratio).toAlignedRect();
    return logical;
}

QRegion FloatingPanel::drawnRegionOf(QWidget* widget) {
    // Drawn again into a picture of our own: the backing store's device is only valid inside a
    // paint (scaled, it is a wrapper the next paint replaces), and may keep no alpha.
    const double ratio = widget->devicePixelRatioF();
    QImage drawnNow(widget->size() * ratio, QImage::Format_ARGB32_Premultiplied);
    drawnNow.setDevicePixelRatio(ratio);
    drawnNow.fill(Qt::transparent);
    widget->render(&drawnNow, QPoint(), QRegion(), QWidget::DrawChildren);
    return logicalRegion(drawnRegion(drawnNow), ratio);
}

void FloatingPanel::drawingChanged() {
    if (m_shaped && isVisible()) followDrawing();
}

void FloatingPanel::followDrawing() {
    QWindow* window = windowHandle();
    if (!window || !m_hints) return;
    std::optional<QRegion> known = m_drawnSource ? m_drawnSource() : std::nullopt;
    const QRegion drawn = known ? *known : drawnRegionOf(this);
    if (m_sent && *m_sent == drawn) return;
    m_sent = drawn;
    m_hints->setShownRegion(window, drawn);
}

void FloatingPanel::moveEvent(QMoveEvent* event) {
    QWidget::moveEvent(event);
    emit moved();
}

}  // namespace velmor
