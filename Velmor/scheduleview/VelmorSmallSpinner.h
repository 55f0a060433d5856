#pragma once
// A turning arc at the smallest control size, for a wait whose end is not known. It turns only
// while it is on screen.

#include <QTimer>
#include <QWidget>

namespace velmor {

class VelmorSmallSpinner : public QWidget {
    Q_OBJECT
public:
    explicit VelmorSmallSpinner(const QColor& color, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent*) override;
    void showEvent(QShowEvent*) override;
    void hideEvent(QHideEvent*) override;

private:
    QColor m_color;
    QTimer m_turn;
    int m_phase = 0;
};

}  // namespace velmor
