#pragma once
// The small mark of one phase of a Claude Code session: done, underway, waiting, failed, needs.

#include <QWidget>

namespace velmor {

class VelmorPhaseMark : public QWidget {
    Q_OBJECT
public:
    // The board's phase marks, in its order.
    enum class Mark { Done, Underway, Waiting, Failed, Needs };

    VelmorPhaseMark(Mark mark, double d, QWidget* parent = nullptr);

    Mark mark() const { return m_mark; }
    QSize sizeHint() const override { return QSize(qCeil(m_d), qCeil(m_d)); }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    Mark m_mark;
    double m_d;
};

}  // namespace velmor
