#pragma once
// The row above the composer that shows the helper's first waiting approval card while no
// terminal session asks anything; empty otherwise. A different first card builds a fresh card
// (with a fresh click guard). Main thread.

#include <QWidget>
#include <chrono>
#include <functional>
#include <string>

#include "shared/cards/CardFacts.h"

class QVBoxLayout;

namespace velmor {

class VelmorBoard;
class VelmorHelperCard;

class VelmorChatCard : public QWidget {
    Q_OBJECT
public:
    using Answer = std::function<void(const std::string& cardId, CardChoice choice)>;

    using Clock = std::function<std::chrono::steady_clock::time_point()>;

    // `now` is the cards' click-guard clock (the steady clock when empty).
    VelmorChatCard(VelmorBoard& board, Answer answer, QWidget* parent = nullptr, Clock now = {});
    VelmorHelperCard* card() const { return m_card; }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    void sync();

    VelmorBoard& m_board;
    Answer m_answer;
    Clock m_now;
    QVBoxLayout* m_column = nullptr;
    VelmorHelperCard* m_card = nullptr;
    std::string m_shownId;
};

}  // namespace velmor
