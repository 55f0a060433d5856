#pragma once
// Spreads the island's and the sheet's start-up over the first seconds: the stage climbs to 1, 2
// and 3 at d, d + 0.35 s and d + 0.7 s after start(d), and never goes back.

#include <QObject>

#include "Velmor/core/Clock.h"

namespace velmor {

class IslandPrewarm : public QObject {
    Q_OBJECT
public:
    explicit IslandPrewarm(Clock& clock, QObject* parent = nullptr);
    ~IslandPrewarm() override;

    int stage() const { return m_stage; }
    void start(double after);

signals:
    void stageChanged(int stage);

private:
    void step(int n);

    Clock& m_clock;
    int m_stage = 0;
    Clock::Ticket m_ticket = 0;
};

}  // namespace velmor
