#pragma once
// The freshness line of a runner-written page and its "write it again" button; while that page
// is being written, "Velmor is writing… N s" and a stop button instead. Built afresh by its page
// at every redraw; only the seconds tick on their own. Main thread.

#include <QString>
#include <QWidget>
#include <optional>

#include "Velmor/summary/VelmorSummary.h"
#include "Velmor/summary/VelmorTodayModel.h"
#include "Velmor/todayview/VelmorTodayDeps.h"

class QLabel;
class QPushButton;
class QTimer;

namespace velmor {

class VelmorRefreshControl : public QWidget {
    Q_OBJECT
public:
    VelmorRefreshControl(const VelmorTodayDeps& services, VelmorTodayTarget target,
                         std::optional<VelmorTodayModel::Page> page, std::optional<VelmorSummary> summary,
                         QWidget* parent = nullptr);

    // The help of the write-again button.
    static QString rewriteHelp(const VelmorTodayModel& today, VelmorRoute route);
    // "written 09:05 · 2 new since" with its help; empty without a written stamp.
    struct Status {
        QString text;
        QString help;
        bool fresh = false;  // events arrived after the page
    };
    static Status written(const VelmorTodayModel::Page& page, const std::optional<VelmorSummary>& summary,
                          VelmorToday::Time now);

    QLabel* statusLabel() const { return m_status; }
    QLabel* progressLabel() const { return m_progress; }
    QPushButton* rewriteButton() const { return m_rewrite; }

private:
    void tick();

    const VelmorTodayDeps& m_s;
    QLabel* m_status = nullptr;
    QLabel* m_progress = nullptr;
    QPushButton* m_rewrite = nullptr;
};

}  // namespace velmor
