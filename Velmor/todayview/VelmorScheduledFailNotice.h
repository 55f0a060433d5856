#pragma once
// The Today page's line about scheduled jobs whose last run failed within the past day, with a
// button to the Scheduled page; nothing while none failed. Follows the scheduler. Main thread.

#include <QWidget>
#include <functional>
#include <string>
#include <vector>

#include "Velmor/schedule/VelmorScheduledJob.h"

class QLabel;
class QPushButton;

namespace velmor {

class VelmorScheduler;
class VelmorSheetModel;

class VelmorScheduledFailNotice : public QWidget {
    Q_OBJECT
public:
    // `now` gives seconds since 1970.
    VelmorScheduledFailNotice(VelmorScheduler& scheduler, VelmorSheetModel* sheet,
                              std::function<double()> now, QWidget* parent = nullptr);

    // "Morning and Tidy up failed in the last day".
    static std::string words(const std::vector<VelmorScheduledJob>& failed);
    void refresh();
    QLabel* text() const { return m_text; }

private:
    VelmorScheduler& m_scheduler;
    std::function<double()> m_now;
    QLabel* m_text = nullptr;
};

}  // namespace velmor
