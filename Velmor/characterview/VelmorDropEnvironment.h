#pragma once
// What every drop view reads from its surroundings: the desktop's reduce-motion preference, the
// clock the frame clocks read, and the offscreen layers their frames are painted through. The application's
// root owns one and hands it to every drop it makes (VelmorDropView::Spec::environment); a drop made without
// one keeps its own, in which motion is not reduced and a monotonic clock is used. Main thread only.

#include <functional>
#include <memory>

#include <QObject>

#include "Velmor/characterview/VelmorMorphPicture.h"
#include "Velmor/core/Clock.h"

namespace velmor {

class VelmorDropEnvironment : public QObject {
    Q_OBJECT
public:
    explicit VelmorDropEnvironment(QObject* parent = nullptr);
    ~VelmorDropEnvironment() override;

    bool reduceMotion() const { return m_reduceMotion && m_reduceMotion(); }
    void setReduceMotion(std::function<bool()> source);
    // Its timers too: a still drop eases its face only once the gaze holds.
    Clock& clock() const;
    void setClock(Clock* clock) { m_clock = clock; }
    VelmorMorphLayers& layers() { return m_layers; }

signals:
    // The reduce-motion preference may have changed: every view reads it again.
    void changed();

public slots:
    void announce() { emit changed(); }

private:
    std::function<bool()> m_reduceMotion;
    Clock* m_clock = nullptr;
    std::unique_ptr<Clock> m_fallback;
    VelmorMorphLayers m_layers;
};

}  // namespace velmor
