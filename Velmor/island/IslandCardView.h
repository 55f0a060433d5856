#pragma once
// What the expanded island shows on its card view: the board's card. It reports the card's height
// to the island state so the outline fits the card.

#include <QWidget>

#include "Velmor/island/IslandContext.h"

namespace velmor {

class VelmorBoardCard;

class IslandCardView : public QWidget {
    Q_OBJECT
public:
    explicit IslandCardView(const IslandContext& context, QWidget* parent = nullptr);

    VelmorBoardCard* boardCard() const { return m_boardCard; }
    // Measures the chosen card and writes the island's card height when it really changed.
    void measure();
    void choose();

private:
    IslandContext m_context;
    VelmorBoardCard* m_boardCard = nullptr;
    bool m_choosing = false;
};

}  // namespace velmor
