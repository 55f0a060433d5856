#pragma once
// Runs work once the sheet's page motion has settled: the first step no sooner than 0.45 s after
// the call, a burst one step per display frame after that. Main thread.

#include <QObject>
#include <functional>

namespace velmor {

class VelmorAfterMotion : public QObject {
    Q_OBJECT
public:
    static constexpr double kSettle = 0.45;
    static constexpr double kFrame = 1.0 / 60.0;

    // `clock` gives seconds of a monotonic clock; the boot clock when empty.
    explicit VelmorAfterMotion(std::function<double()> clock = {}, QObject* parent = nullptr);

    // Seconds from now until the step asked now may run; books the slot.
    double book();
    void run(std::function<void()> work);

private:
    double now() const;
    std::function<double()> m_clock;
    double m_next = 0;
};

}  // namespace velmor
