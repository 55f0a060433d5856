#pragma once
// The column of the chat thread's rows, stacked top to bottom at the column's width. A day holds
// thousands of rows and only the few near the view are widgets: every row is a key and a height,
// the made ones with their widget, and their tops are running sums, so the rows at a place are
// found by a binary search and a scroll step touches only the made rows. A row not made holds its
// place at its estimated height, or the height it had when it was let go. A made row keeps its
// measured height for its width and is measured again only when it may have changed: marked with
// `changed`, its own layout asked to be laid out again, or the width changed. Made rows far from
// the view are hidden and moved to their places only when they come near. Content shorter than
// the column sits at its bottom. Main thread.

#include <QPointer>
#include <QWidget>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

class QWidgetItem;

namespace velmor {

class VelmorThreadColumn : public QWidget {
    Q_OBJECT
public:
    // A row as it is given: its key, and its widget when it is made (null: its place is held at
    // `height` until it is made).
    struct Entry {
        std::string key;
        QWidget* widget = nullptr;
        int height = 0;
    };
    static constexpr std::size_t npos = std::size_t(-1);

    explicit VelmorThreadColumn(QWidget* parent = nullptr);
    ~VelmorThreadColumn() override;

    void setMargins(int top, int bottom);
    // The rows in order. A key the column holds already keeps its height and widget (a widget
    // given for it is taken); a new key starts as given. Given widgets become the column's
    // children. Rows not given any more are let go with their widgets (not deleted).
    void setRows(const std::vector<Entry>& rows);
    // Row `index` is made: `widget` becomes its child and is measured at the next arrangement
    // (null: the row shows nothing and takes no height).
    void make(std::size_t index, QWidget* widget);
    // Row `index`'s widget leaves the column (not deleted); its place is held at the height it had.
    QWidget* unmake(std::size_t index);
    // `row`'s height may have changed: measured again at the next arrangement.
    void changed(QWidget* row);
    // Measures what may have changed and puts the rows in place now.
    void arrange();

    std::size_t size() const { return m_rows.size(); }
    std::size_t indexOf(const std::string& key) const;
    const std::string& keyOf(std::size_t index) const { return m_rows[index].key; }
    QWidget* widgetOf(std::size_t index) const { return m_rows[index].widget.data(); }
    // Where row `index` stands in the column, made or not, as last arranged.
    QRect placeOf(std::size_t index) const;
    // The rows that overlap the band from `top` to `bottom` in the column: [first, last).
    std::pair<std::size_t, std::size_t> rowsIn(int top, int bottom) const;
    // The first row with a height whose bottom lies at or below `y`, and its top; npos past the
    // last.
    std::pair<std::size_t, int> rowAt(int y) const;
    // The rows that are widgets now, in order.
    std::vector<std::size_t> madeRows() const;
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
    // Made rows within this many view heights of the view show; those beyond are hidden in place.
    static constexpr int kShownScreens = 2;
    struct Row {
        std::string key;
        QPointer<QWidget> widget{};
        const QWidget* held = nullptr;  // the widget as it is known in m_widgets, also once deleted
        std::unique_ptr<QWidgetItem> item{};
        int height = 0;
        int width = -1;       // the width a made row's `height` was measured at; -1: not measured
        QRect placed{};       // where its widget was last put
        bool empty = false;   // hidden by its own view: no height
        bool parked = false;  // hidden by the column while far from the view
    };
    void arrangeOnce();
    void park();
    void apply(Row& r);
    void adopt(Row& r, QWidget* widget);
    void release(Row& r);
    // Keeps the children in the rows' order, as they are read and painted.
    void order(std::size_t index);
    void heightsFrom(std::size_t index);
    int topOf(std::size_t index) const { return m_offset + m_tops[index]; }
    bool ours(const QWidget* row) const;
    std::vector<Row> m_rows;
    // m_tops[i]: the height of the rows above row i; one more than the rows, for the total.
    std::vector<int> m_tops{0};
    std::size_t m_stale = 0;  // m_tops holds from here on only after the next arrangement
    std::unordered_map<std::string, std::size_t> m_index;
    std::set<std::size_t> m_made;  // the rows that are widgets
    std::unordered_map<const QWidget*, std::size_t> m_widgets;
    int m_top = 0, m_bottom = 0;
    int m_offset = 0;  // the first row's top: the top margin, and the room above short content
    int m_total = 0;
    long m_measures = 0;
    bool m_arranging = false;
    bool m_again = false;
};

}  // namespace velmor
