#pragma once
// What every drop view reads from its surroundings and no embedding screen passes in: the desktop's
// reduce-motion preference and the clock the frame clocks read. The shell sets them once at start;
// until then motion is not reduced and a monotonic clock of its own is used. Main thread only.

#include <functional>

#include <QObject>

#include "Velmor/core/Clock.h"

namespace velmor {

class VelmorDropEnvironment : public QObject {
    Q_OBJECT
public:
    static VelmorDropEnvironment& shared();

    bool reduceMotion() const { return m_reduceMotion && m_reduceMotion(); }
    void setReduceMotion(std::function<bool()> source);
    const Clock& clock() const;
    void setClock(const Clock* clock) { m_clock = clock; }

signals:
    // The reduce-motion preference may have changed: every view reads it again.
    void changed();

public slots:
    void announce() { emit changed(); }

private:
    std::function<bool()> m_reduceMotion;
    const Clock* m_clock = nullptr;
};

}  // namespace velmor
