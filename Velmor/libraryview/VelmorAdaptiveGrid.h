#pragma once
// A grid of as many equal columns as fit at a least width, filled row by row; each row is as tall
// as its tallest cell at the column's width, cells keep their content at the top. Cells are made
// lazily: only the rows within a screen of what the enclosing scroll area shows are built, the
// rest stand at an estimated height until they come near; a built cell stays.

#include <QPointer>
#include <QWidget>
#include <functional>
#include <vector>

class QAbstractScrollArea;

namespace velmor {

class VelmorAdaptiveGrid : public QWidget {
    Q_OBJECT
public:
    using Make = std::function<QWidget*(std::size_t index, QWidget* parent)>;

    // `estimate` is the height taken by a row none of whose cells is built yet.
    VelmorAdaptiveGrid(int minColumn, int spacing, int estimate, std::size_t count, Make make,
                       QWidget* parent = nullptr);

    // The number of columns at `width`: at least one.
    static int columns(int width, int minColumn, int spacing);

    std::size_t count() const { return m_cells.size(); }
    std::size_t built() const;
    // Null while the cell is not built.
    QWidget* cell(std::size_t index) const { return index < m_cells.size() ? m_cells[index] : nullptr; }

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;
    void moveEvent(QMoveEvent* event) override;
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    struct Row {
        std::size_t first, end;
        int top, height;
    };
    std::vector<Row> rows(int width) const;
    void place();
    void buildSoon();
    void buildNear();
    // The part of the grid within one view height of what is shown; empty while not shown.
    QRect near() const;

    int m_minColumn;
    int m_spacing;
    int m_estimate;
    Make m_make;
    std::vector<QWidget*> m_cells;
    QPointer<QAbstractScrollArea> m_area;
    bool m_pending = false;
};

}  // namespace velmor
