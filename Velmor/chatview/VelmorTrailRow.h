#pragma once
// One row of the step trail, 19 high and at most 520 wide: the rail (a line above, the step's icon
// by kind, a line below; no line above the first row or below the last step), the step's
// sentence (shimmering while it is the running step of a running trail), and, once the step has
// ended, a check mark or cross with its duration. Main thread.

#include <QWidget>

#include "Velmor/chat/VelmorChatStep.h"

class QLabel;

namespace velmor {

class TickerShimmerText;

class VelmorTrailRow : public QWidget {
    Q_OBJECT
public:
    static constexpr int kHeight = 19;
    static constexpr int kMaxWidth = 520;

    explicit VelmorTrailRow(QWidget* parent = nullptr);

    // `live`: the trail is running; `still`: shimmers never move (reduce motion).
    void set(const VelmorChatStep& step, bool first, bool last, bool live, bool still);

    const VelmorChatStep& step() const { return m_step; }
    bool first() const { return m_first; }
    bool last() const { return m_last; }
    bool current() const { return m_live && m_step.running(); }
    // The symbol drawn on the rail; the end mark ("checkmark" or "xmark") and its duration, both
    // empty while the step runs.
    QString symbol() const;
    QString endMark() const;
    QString endText() const;
    bool shimmers() const;
    QColor iconColour() const;

protected:
    void paintEvent(QPaintEvent*) override;

private:
    VelmorChatStep m_step;
    bool m_first = false, m_last = false, m_live = false;
    QLabel* m_plain = nullptr;
    TickerShimmerText* m_shimmer = nullptr;
    QWidget* m_end = nullptr;
    QLabel* m_duration = nullptr;
    QLabel* m_mark = nullptr;
};

}  // namespace velmor
