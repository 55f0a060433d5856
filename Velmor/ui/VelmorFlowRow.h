#pragma once
// A row of buttons that wraps: its items stand left to right at their own sizes, and those that do
// not fit the width go on to the next line, so a narrow page stacks a row it would otherwise cut.
// Its height follows the width it is given. Spacers and hidden items take no room. Main thread.

#include <QLayout>
#include <QList>

namespace velmor {

class VelmorFlowRow : public QLayout {
public:
    explicit VelmorFlowRow(QWidget* parent = nullptr, int spacing = 8);
    ~VelmorFlowRow() override;

    void addItem(QLayoutItem* item) override;
    int count() const override { return static_cast<int>(m_items.size()); }
    QLayoutItem* itemAt(int index) const override;
    QLayoutItem* takeAt(int index) override;
    Qt::Orientations expandingDirections() const override { return {}; }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    // All on one line.
    QSize sizeHint() const override;
    // The widest item: anything narrower would cut it.
    QSize minimumSize() const override;
    void setGeometry(const QRect& rect) override;

private:
    // Lays the items out in `rect` (only measuring unless `apply`) and returns the height used.
    int place(const QRect& rect, bool apply) const;

    QList<QLayoutItem*> m_items;
};

}  // namespace velmor
