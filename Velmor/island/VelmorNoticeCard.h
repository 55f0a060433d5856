#pragma once
// The card that says a Claude Code session finished its turn or stopped on an error: who, how
// long, what it did, its one-line result, and "Take me to it" / "Later". The drop flies down into
// its corner and the words fade in after it; unless the pointer rests on the card, it leaves by
// itself 8.6 s after the notice was raised, before the board's own 9 s.

#include <QColor>
#include <QTimer>
#include <QWidget>
#include <functional>

#include "Velmor/core/Clock.h"
#include "Velmor/island/IslandBoardRecords.h"
#include "Velmor/island/IslandContext.h"
#include "Velmor/island/IslandMotionTrack.h"

class QAbstractButton;

namespace velmor {

class IslandFadeEffect;
class VelmorStateDrop;

class VelmorNoticeCard : public QWidget {
    Q_OBJECT
public:
    static constexpr int kWidth = 592;

    // `wallNow`: seconds since the epoch, the scale `unixSeconds` gives the notice's `at`.
    VelmorNoticeCard(BoardFinished notice, const IslandContext& context, QWidget* parent = nullptr,
                     std::function<double()> wallNow = {});
    ~VelmorNoticeCard() override;

    const BoardFinished& notice() const { return m_notice; }
    QAbstractButton* laterButton() const { return m_later; }
    QAbstractButton* goButton() const { return m_go; }
    // The words are on their way in or shown (they fade in 0.32 s after the card came).
    bool wordsShown() const { return m_wordsOn; }
    // What is on screen now: the words' opacity, the drop's flight (0 above the card, 1 landed).
    double wordsOpacity() const;
    double arrival() const;
    VelmorStateDrop* drop() const { return m_drop; }
    // Frames are still being drawn for the flight or the words.
    bool moving() const { return m_frames.isActive(); }
    // The glow's colour: soft, red or green.
    QColor tint() const { return m_tint; }
    // Runs `go()`, as a click anywhere on the card outside the buttons does.
    void go();

protected:
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void come();
    void timeUp(double after);
    void leave(std::function<void()> action);
    bool reduceMotion() const;
    void frame();

    BoardFinished m_notice;
    IslandContext m_context;
    std::function<double()> m_wallNow;
    bool m_wordsOn = false;
    bool m_hovered = false;
    bool m_neutral = false;
    QColor m_tint;
    Clock::Ticket m_timer = 0;
    Clock::Ticket m_leaveTimer = 0;
    // 0: small, hidden, 8 points above the middle of the card's top edge; 1: in its slot.
    IslandMotionTrack m_arrive{0};
    IslandMotionTrack m_words{0};
    QTimer m_frames;
    VelmorStateDrop* m_drop = nullptr;
    IslandFadeEffect* m_dropLook = nullptr;
    QWidget* m_texts = nullptr;
    IslandFadeEffect* m_textsLook = nullptr;
    QAbstractButton* m_later = nullptr;
    QAbstractButton* m_go = nullptr;
};

}  // namespace velmor
