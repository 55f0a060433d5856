#pragma once
// One helper approval card on screen: folder and tool, title, meaning, the detail in a bar-marked
// block (as tall as the detail, scrolling past 160 px when asked), the project note, the "late" line and the
// choice buttons at the right. A click in the first half second after the card appeared is
// ignored, so a click meant for what was there before cannot answer it. Main thread only.

#include <QWidget>
#include <chrono>
#include <functional>

#include "Velmor/link/CardWords.h"

namespace velmor {

class VelmorHelperCard : public QWidget {
    Q_OBJECT

public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;
    static constexpr std::chrono::milliseconds kAnswerGuard{500};
    // The detail area's greatest height; below it the area is as tall as the detail wrapped.
    static constexpr int kDetailCap = 160;

    VelmorHelperCard(CardFacts card, int waiting, bool scrolls, std::function<void(CardChoice)> answer,
                     QWidget* parent = nullptr, Clock now = {});

    const CardFacts& card() const { return m_card; }
    // What a click on the button of `choice` does: answers unless inside the guard.
    void choose(CardChoice choice);

private:
    void build(int waiting, bool scrolls);

    CardFacts m_card;
    std::function<void(CardChoice)> m_answer;
    Clock m_now;
    std::chrono::steady_clock::time_point m_shownAt;
};

}  // namespace velmor
