#pragma once
// A small stepper: the value's text and two buttons that move it by a step within a range. A value
// outside the range is shown as it is and setting it emits nothing; only a press emits, with the
// value moved by one step and kept inside the range. Main thread.

#include <functional>

#include <QWidget>

class QLabel;
class QToolButton;

namespace velmor {

class CareStepper : public QWidget {
    Q_OBJECT
public:
    CareStepper(int value, int low, int high, int step, std::function<QString(int)> text,
                std::function<void(int)> pressed, QWidget* parent = nullptr);

    int value() const { return m_value; }
    QString text() const;
    QToolButton* down() const { return m_down; }
    QToolButton* up() const { return m_up; }

    // The value one press gives, or the value itself when the press cannot move it.
    static int moved(int value, int low, int high, int step, bool up);

private:
    int m_value, m_low, m_high, m_step;
    QLabel* m_text;
    QToolButton* m_down;
    QToolButton* m_up;
};

}  // namespace velmor
