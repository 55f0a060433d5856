#pragma once
// The column of the chat thread's rows, stacked top to bottom at the column's width. A layout of
// thousands of rows is costly to run at each scroll step, so the column keeps each row's measured
// height for its width and measures again only the rows that may have changed: those marked with
// `changed` or whose own layout asked to be laid out again, and all of them when the width
// changes. Only rows whose place changed are moved; rows far from the view are hidden and moved
// to their places only when they come near. Content shorter than the
// column sits at its bottom. Main thread.

#include <QPointer>
#include <QWidget>
#include <functional>
#include <memory>
#include <unordered_map>
#include <vector>

class QWidgetItem;

namespace velmor {

class VelmorThreadColumn : public QWidget {
    Q_OBJECT
public:
    explicit VelmorThreadColumn(QWidget* parent = nullptr);
    ~VelmorThreadColumn() override;

    void setMargins(int top, int bottom);
    // The rows in order; each becomes the column's child. Rows not given any more are let go
    // (not deleted).
    void setRows(const std::vector<QWidget*>& rows);
    // `row`'s height may have changed: measured again at the next arrangement.
    void changed(QWidget* row);
    // Measures what may have changed and puts the rows in place now.
    void arrange();
    // The first row shown in the column whose bottom lies at or below `y` (hidden or not while far
    // from the view), and its top; null past the last.
    std::pair<QWidget*, int> rowAt(int y) const;
    // Where `row` stands in the column, also while it is hidden far from the view.
    QRect placeOf(const QWidget* row) const;
    // The rows' height with the margins, as last arranged.
    int contentHeight() const { return m_total; }
    // Called after an arrangement moved or resized a row (the content may have moved under the view).
    std::function<void()> arranged;
    // How many rows were measured in all (for benchmarks and tests).
    long measures() const { return m_measures; }

protected:
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void moveEvent(QMoveEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    // Rows within this many view heights of the view show; those beyond are hidden in place.
    static constexpr int kShownScreens = 2;
    void arrangeOnce();
    void park();
    struct Row {
        QPointer<QWidget> widget;
        std::unique_ptr<QWidgetItem> item;
        int height = 0;
        int width = -1;  // the width `height` was measured at; -1: not measured
        QRect placed{};
        bool empty = false;   // hidden by its own view: no height
        bool parked = false;  // hidden by the column while far from the view
    };
    void apply(Row& r);
    bool ours(const QWidget* row) const;
    std::vector<Row> m_rows;
    std::unordered_map<const QWidget*, std::size_t> m_index;
    int m_top = 0, m_bottom = 0;
    int m_total = 0;
    long m_measures = 0;
    bool m_arranging = false;
    bool m_again = false;
};

}  // namespace velmor
