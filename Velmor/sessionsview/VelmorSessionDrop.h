#pragma once
// The small state figure of one session: the drop with its state mark while the session works,
// waits or has a result; the resting character, dimmed, while it is idle or has ended.

#include <QWidget>

#include "Velmor/board/BoardSession.h"
#include "Velmor/ui/VelmorAliveState.h"

namespace velmor {

class VelmorSessionDrop : public QWidget {
    Q_OBJECT
public:
    VelmorSessionDrop(const BoardSession& session, double size, bool moving, QWidget* parent = nullptr);

    // The alive state a status shows; none for idle and ended sessions.
    static std::optional<VelmorAliveState> aliveState(SessionStatus status);
    // Whether the resting character stands in for the state drop.
    bool resting() const { return m_resting; }
    QSize sizeHint() const override { return m_side; }

private:
    bool m_resting = false;
    QSize m_side;
};

}  // namespace velmor
