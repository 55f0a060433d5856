#pragma once
// Words with a control beside them at the right, or below them where the row is too narrow to
// leave the words `wordsRoom` of width: a narrow page stacks the row instead of pushing the control
// past its edge. Holds two items, the words first; its height follows the width it is given. A
// hidden control takes no room. Main thread.

#include <QLayout>
#include <QList>

namespace velmor {

class VelmorBesideRow : public QLayout {
public:
    explicit VelmorBesideRow(QWidget* parent = nullptr, int beside = 20, int below = 8, int wordsRoom = 220);
    ~VelmorBesideRow() override;

    // The words, then the control.
    void addLayout(QLayout* layout);
    void addItem(QLayoutItem* item) override;
    int count() const override { return static_cast<int>(m_items.size()); }
    QLayoutItem* itemAt(int index) const override;
    QLayoutItem* takeAt(int index) override;
    Qt::Orientations expandingDirections() const override { return Qt::Horizontal; }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    // The control beside the words.
    QSize sizeHint() const override;
    // Stacked: the wider of the two.
    QSize minimumSize() const override;
    void setGeometry(const QRect& rect) override;
    // Whether a row `width` wide puts the control beside the words.
    bool besideAt(int width) const;

private:
    QLayoutItem* words() const;
    QLayoutItem* control() const;
    // Lays the items out in `rect` (only measuring unless `apply`) and returns the height used.
    int place(const QRect& rect, bool apply) const;

    QList<QLayoutItem*> m_items;
    int m_beside;
    int m_below;
    int m_wordsRoom;
};

}  // namespace velmor
