#pragma once
// A settings row: the label (and an optional advice line) taking the width the control leaves,
// then the control at its own size; below the words where the row is too narrow for both.

#include <QWidget>

class QLabel;

namespace velmor {

class VelmorInkRow : public QWidget {
    Q_OBJECT
public:
    VelmorInkRow(const QString& label, const QString& advice, QWidget* control, QWidget* parent = nullptr);

    QLabel* label() const { return m_label; }
    QLabel* advice() const { return m_advice; }

private:
    QLabel* m_label;
    QLabel* m_advice = nullptr;
};

}  // namespace velmor
