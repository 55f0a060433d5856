#pragma once
// A one-line label that ends in "…" when the room is too narrow, instead of being cut at the
// island's edge. text() keeps the whole text; the tooltip shows it while it is shortened.

#include <QLabel>

namespace velmor {

class IslandElidedLabel : public QLabel {
    Q_OBJECT
public:
    explicit IslandElidedLabel(const QString& text, QWidget* parent = nullptr);

    // The text as drawn at the current width.
    QString shownText() const;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
};

}  // namespace velmor
