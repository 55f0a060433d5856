#pragma once
// A horizontal scroll view for content wider than the column (code lines, tables): as tall as its
// content plus the scroll bar when one shows; vertical wheel turns go to the page around it.

#include <QScrollArea>

namespace velmor {

class VelmorSideScroll : public QScrollArea {
    Q_OBJECT
public:
    explicit VelmorSideScroll(QWidget* content, QWidget* parent = nullptr);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    // Filled behind the content, across the whole width.
    void setBackground(const QColor& color);

protected:
    void paintEvent(QPaintEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;
    void wheelEvent(QWheelEvent* e) override;
    bool eventFilter(QObject* watched, QEvent* e) override;

private:
    void fit();

    QColor m_background = Qt::transparent;
};

}  // namespace velmor
