/*
 * Arranges cells in rows and makes them on demand through the callback m_make. Showing, moving,
 * resizing or scrolling leads to buildSoon, which folds repeated requests into one buildNear on a
 * later turn of the event loop. That makes the missing cells near the view, places them and asks
 * for another look, until a look makes nothing new. Height, placement and building all take their
 * geometry from rows(), so they agree with each other.
 */
#include "Velmor/libraryview/VelmorAdaptiveGrid.h"

#include <QAbstractScrollArea>
#include <QEvent>
#include <QScrollBar>
#include <QTimer>
#include <algorithm>

namespace velmor {

VelmorAdaptiveGrid::VelmorAdaptiveGrid(int minColumn, int spacing, int estimate, std::size_t count, Make make,
                                       QWidget* parent)
    : QWidget(parent),
      m_minColumn(minColumn),
      m_spacing(spacing),
      m_estimate(estimate),
      m_make(std::move(make)),
      m_cells(count, nullptr) {
    QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

// The last column has no gap after it, so one spacing is added to the width before dividing. With
// a least width of 200 and a spacing of 10, a width of 620 gives 630 / 210 = 3 columns, and 619
// gives 2.
int VelmorAdaptiveGrid::columns(int width, int minColumn, int spacing) {
    return std::max(1, (width + spacing) / (minColumn + spacing));
}

std::size_t VelmorAdaptiveGrid::built() const {
    return static_cast<std::size_t>(
        std::count_if(m_cells.begin(), m_cells.end(), [](QWidget* w) { return w; }));
}

std::vector<VelmorAdaptiveGrid::Row> VelmorAdaptiveGrid::rows(int width) const {
    const int cols = columns(width, m_minColumn, m_spacing);
    const int cell = std::max(1, (width - m_spacing * (cols - 1)) / cols);
    std::vector<Row> out;
    int y = 0;
    for (std::size_t start = 0; start < m_cells.size(); start += std::size_t(cols)) {
        const std::size_t end = std::min(m_cells.size(), start + std::size_t(cols));
        // One built cell is enough for a row to leave the estimate and take the tallest height
        // among its built cells. A cell's minimum height counts too, as its size hint may be
        // smaller.
        int tallest = 0;
        bool any = false;
        for (std::size_t i = start; i < end; ++i) {
            QWidget* w = m_cells[i];
            if (!w) continue;
            any = true;
            const int h = w->hasHeightForWidth() ? w->heightForWidth(cell) : w->sizeHint().height();
            tallest = std::max({tallest, h, w->minimumHeight()});
        }
        if (!any) tallest = m_estimate;
        out.push_back({start, end, y, tallest});
        y += tallest + m_spacing;
    }
    return out;
}

int VelmorAdaptiveGrid::heightForWidth(int width) const {
    const std::vector<Row> all = rows(width);
    // Ends at the bottom of the last row, without the spacing that follows it in rows().
    return all.empty() ? 0 : all.back().top + all.back().height;
}

QSize VelmorAdaptiveGrid::sizeHint() const {
    return {m_minColumn, heightForWidth(m_minColumn)};
}

QSize VelmorAdaptiveGrid::minimumSizeHint() const {
    return {m_minColumn, 0};
}

void VelmorAdaptiveGrid::place() {
    const int cols = columns(width(), m_minColumn, m_spacing);
    const int cell = std::max(1, (width() - m_spacing * (cols - 1)) / cols);
    for (const Row& row : rows(width())) {
        for (std::size_t i = row.first; i < row.end; ++i) {
            if (m_cells[i])
                m_cells[i]->setGeometry(int(i - row.first) * (cell + m_spacing), row.top, cell, row.height);
        }
    }
}

QRect VelmorAdaptiveGrid::near() const {
    if (!isVisible()) return {};
    // Without a scroll area the whole grid counts as near, so every row gets built.
    if (!m_area) return rect();
    QWidget* view = m_area->viewport();
    const QRect shown(mapFrom(view, QPoint(0, 0)), view->size());
    // With a view 500 high scrolled 1000 into the grid, rows between 500 and 2000 count as near.
    return shown.adjusted(0, -view->height(), 0, view->height()).intersected(rect());
}

void VelmorAdaptiveGrid::buildNear() {
    // Cleared first, so that the buildSoon at the end can queue another look.
    m_pending = false;
    const QRect wanted = near();
    if (wanted.isEmpty()) return;
    bool made = false;
    for (const Row& row : rows(width())) {
        // Rows run from top to bottom, so none after this one can be near.
        if (row.top > wanted.bottom()) break;
        if (row.top + row.height < wanted.top()) continue;
        for (std::size_t i = row.first; i < row.end; ++i) {
            if (m_cells[i] || !m_make) continue;
            m_cells[i] = m_make(i, this);
            // A null from the callback leaves the cell unbuilt, to be tried again at a later look.
            // It does not count as made, so it cannot keep the looks going by itself.
            if (m_cells[i]) {
                m_cells[i]->show();
                made = true;
            }
        }
    }
    if (!made) return;
    place();
    // Built rows take their true heights; the page lays out again and the next look builds what
    // has come near since.
    updateGeometry();
    buildSoon();
}

void VelmorAdaptiveGrid::buildSoon() {
    if (m_pending) return;
    m_pending = true;
    // The grid is the timer's context, so a queued look is dropped if the grid is destroyed first.
    QTimer::singleShot(0, this, [this] { buildNear(); });
}

void VelmorAdaptiveGrid::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    place();
    buildSoon();
}

void VelmorAdaptiveGrid::moveEvent(QMoveEvent* event) {
    QWidget::moveEvent(event);
    buildSoon();
}

void VelmorAdaptiveGrid::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // The nearest scroll area is looked up on show, when the grid has its place among its parents,
    // and connected once while that area lives.
    if (!m_area) {
        for (QWidget* p = parentWidget(); p; p = p->parentWidget()) {
            if (auto* area = qobject_cast<QAbstractScrollArea*>(p)) {
                m_area = area;
                connect(area->verticalScrollBar(), &QScrollBar::valueChanged, this, [this] { buildSoon(); });
                area->viewport()->installEventFilter(this);
                break;
            }
        }
    }
    buildSoon();
}

bool VelmorAdaptiveGrid::eventFilter(QObject* watched, QEvent* event) {
    // A taller view can bring rows near without the grid itself changing size.
    if (m_area && watched == m_area->viewport() && event->type() == QEvent::Resize) buildSoon();
    return QWidget::eventFilter(watched, event);
}

}  // namespace velmor
