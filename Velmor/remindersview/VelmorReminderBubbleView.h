#pragma once
// A reminder or care card in the character's speech bubble: an optional late label, the main line
// (the title, or the words when there is no title), the words beneath a title unless the title says
// nearly the same, and two words to answer, "Done" and "Later". The floating character's bubble
// host draws the bubble around it and gives it its width. Main thread.

#include <QWidget>

#include "Velmor/reminders/VelmorReminderCard.h"

class QLabel;
class QPushButton;

namespace velmor {

class VelmorReminderMoment;

class VelmorReminderBubbleView : public QWidget {
    Q_OBJECT
public:
    VelmorReminderBubbleView(VelmorReminderMoment* moment, const VelmorReminderCard& card,
                             QWidget* parent = nullptr);

    QLabel* label() const { return m_label; }
    QLabel* mainLine() const { return m_main; }
    QLabel* secondLine() const { return m_second; }
    QPushButton* doneWord() const { return m_done; }
    QPushButton* laterWord() const { return m_later; }

private:
    QLabel* m_label = nullptr;
    QLabel* m_main = nullptr;
    QLabel* m_second = nullptr;
    QPushButton* m_done = nullptr;
    QPushButton* m_later = nullptr;
};

}  // namespace velmor
