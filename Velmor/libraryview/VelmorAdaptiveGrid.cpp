#include "Velmor/libraryview/VelmorAdaptiveGrid.h"

#include <QWidget>
#include <algorithm>

namespace velmor {

VelmorAdaptiveGrid::VelmorAdaptiveGrid(int minColumn, int spacing, QWidget* parent)
    : QLayout(parent), m_minColumn(minColumn), m_spacing(spacing) {
    setContentsMargins(0, 0, 0, 0);
}

VelmorAdaptiveGrid::~VelmorAdaptiveGrid() {
    for (QLayoutItem* item : m_items) delete item;
}

int VelmorAdaptiveGrid::columns(int width, int minColumn, int spacing) {
    return std::max(1, (width + spacing) / (minColumn + spacing));
}

void VelmorAdaptiveGrid::addItem(QLayoutItem* item) {
    m_items.push_back(item);
}

QLayoutItem* VelmorAdaptiveGrid::itemAt(int index) const {
    return index >= 0 && index < count() ? m_items[std::size_t(index)] : nullptr;
}

QLayoutItem* VelmorAdaptiveGrid::takeAt(int index) {
    if (index < 0 || index >= count()) return nullptr;
    QLayoutItem* item = m_items[std::size_t(index)];
    m_items.erase(m_items.begin() + index);
    return item;
}

QSize VelmorAdaptiveGrid::sizeHint() const {
    return {m_minColumn, heightForWidth(m_minColumn)};
}

QSize VelmorAdaptiveGrid::minimumSize() const {
    return {m_minColumn, 0};
}

int VelmorAdaptiveGrid::heightForWidth(int width) const {
    return place(QRect(0, 0, width, 0), false);
}

void VelmorAdaptiveGrid::setGeometry(const QRect& rect) {
    QLayout::setGeometry(rect);
    place(rect, true);
}

int VelmorAdaptiveGrid::place(const QRect& rect, bool apply) const {
    const int cols = columns(rect.width(), m_minColumn, m_spacing);
    const int cell = std::max(1, (rect.width() - m_spacing * (cols - 1)) / cols);
    int y = rect.y();
    int total = 0;
    for (std::size_t start = 0; start < m_items.size(); start += std::size_t(cols)) {
        const std::size_t end = std::min(m_items.size(), start + std::size_t(cols));
        int tallest = 0;
        for (std::size_t i = start; i < end; ++i) {
            QLayoutItem* item = m_items[i];
            const int h = item->hasHeightForWidth() ? item->heightForWidth(cell) : item->sizeHint().height();
            tallest = std::max({tallest, h, item->minimumSize().height()});
        }
        if (apply) {
            for (std::size_t i = start; i < end; ++i) {
                const int x = rect.x() + int(i - start) * (cell + m_spacing);
                m_items[i]->setGeometry(QRect(x, y, cell, tallest));
            }
        }
        y += tallest + m_spacing;
        total += tallest + (start == 0 ? 0 : m_spacing);
    }
    return total;
}

}  // namespace velmor
