#pragma once
// The card that says a Claude Code session finished its turn or stopped on an error: who, how
// long, what it did, its one-line result, and "Take me to it" / "Later". Unless the pointer rests
// on it, it leaves by itself 8.6 s after the notice was raised, before the board's own 9 s.

#include <QWidget>
#include <functional>

#include "Velmor/core/Clock.h"
#include "Velmor/island/IslandBoardRecords.h"
#include "Velmor/island/IslandContext.h"

class QLabel;
class QPushButton;

namespace velmor {

class StaticDropView;

class VelmorNoticeCard : public QWidget {
    Q_OBJECT
public:
    static constexpr int kWidth = 592;

    // `wallNow`: seconds since the epoch, the scale of the notice's `at`.
    VelmorNoticeCard(IslandFinished notice, const IslandContext& context, QWidget* parent = nullptr,
                     std::function<double()> wallNow = {});
    ~VelmorNoticeCard() override;

    const IslandFinished& notice() const { return m_notice; }
    QPushButton* laterButton() const { return m_later; }
    QPushButton* goButton() const { return m_go; }
    bool wordsShown() const { return m_words; }
    // Runs `go()`, as a click anywhere on the card outside the buttons does.
    void go();

protected:
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void timeUp(double after);
    void leave(std::function<void()> action);
    bool reduceMotion() const;

    IslandFinished m_notice;
    IslandContext m_context;
    std::function<double()> m_wallNow;
    bool m_words = false;
    bool m_hovered = false;
    bool m_leaving = false;
    QColor m_tint;
    Clock::Ticket m_timer = 0;
    Clock::Ticket m_leaveTimer = 0;
    StaticDropView* m_drop = nullptr;
    QWidget* m_texts = nullptr;
    QPushButton* m_later = nullptr;
    QPushButton* m_go = nullptr;
};

}  // namespace velmor
