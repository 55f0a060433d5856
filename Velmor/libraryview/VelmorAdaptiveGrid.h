#pragma once
// A grid of as many equal columns as fit at a least width, filled row by row; each row is as tall
// as its tallest cell at the column's width, cells keep their content at the top.

#include <QLayout>
#include <vector>

namespace velmor {

class VelmorAdaptiveGrid : public QLayout {
public:
    VelmorAdaptiveGrid(int minColumn, int spacing, QWidget* parent = nullptr);
    ~VelmorAdaptiveGrid() override;

    // The number of columns at `width`: at least one.
    static int columns(int width, int minColumn, int spacing);

    void addItem(QLayoutItem* item) override;
    int count() const override { return static_cast<int>(m_items.size()); }
    QLayoutItem* itemAt(int index) const override;
    QLayoutItem* takeAt(int index) override;
    QSize sizeHint() const override;
    QSize minimumSize() const override;
    Qt::Orientations expandingDirections() const override { return Qt::Horizontal; }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    void setGeometry(const QRect& rect) override;

private:
    int place(const QRect& rect, bool apply) const;

    int m_minColumn;
    int m_spacing;
    std::vector<QLayoutItem*> m_items;
};

}  // namespace velmor
