#pragma once
// A small stepper: the value's text and two buttons that move it by a step within a range. A value
// outside the range is shown as it is and setting it emits nothing; only a press emits, with the
// value moved by one step and kept inside the range. A press the write accepts becomes the value
// at once, so a second quick press steps on from it rather than from the last value read back.
// Main thread.

#include <functional>

#include <QWidget>

class QLabel;
class QToolButton;

namespace velmor {

class CareStepper : public QWidget {
    Q_OBJECT
public:
    // `pressed` writes the value and says whether the write was taken.
    CareStepper(int value, int low, int high, int step, std::function<QString(int)> text,
                std::function<bool(int)> pressed, QWidget* parent = nullptr);

    int value() const { return m_value; }
    QString text() const;
    QToolButton* down() const { return m_down; }
    QToolButton* up() const { return m_up; }

    // The value one press gives, or the value itself when the press cannot move it.
    static int moved(int value, int low, int high, int step, bool up);

private:
    void show(int value);

    int m_value, m_low, m_high, m_step;
    std::function<QString(int)> m_words;
    QLabel* m_text;
    QToolButton* m_down;
    QToolButton* m_up;
};

}  // namespace velmor
