#pragma once
// What the expanded island shows on its card view: the board's card, or the reminder presenter's
// notification-permission card while no approval or question waits. It reports the card's
// height to the island state so the outline fits the card.

#include <QWidget>
#include <functional>

#include "Velmor/island/IslandContext.h"

namespace velmor {

class VelmorBoardCard;

class IslandCardView : public QWidget {
    Q_OBJECT
public:
    // `makeReminderCard` builds the reminder presenter's island card; none: a plain stand-in (the
    // application gives none: see IslandPanel::Factories::reminderCard).
    explicit IslandCardView(const IslandContext& context,
                            std::function<QWidget*(QWidget*)> makeReminderCard = {},
                            QWidget* parent = nullptr);

    VelmorBoardCard* boardCard() const { return m_boardCard; }
    bool showsReminder() const { return m_showsReminder; }
    // Measures the chosen card and writes the island's card height when it really changed.
    void measure();
    void choose();

private:
    IslandContext m_context;
    std::function<QWidget*(QWidget*)> m_makeReminderCard;
    VelmorBoardCard* m_boardCard = nullptr;
    QWidget* m_reminderCard = nullptr;
    bool m_showsReminder = false;
    bool m_choosing = false;
};

}  // namespace velmor
