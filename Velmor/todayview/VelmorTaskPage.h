#pragma once
// One task of the summary: a bar with the sheet's back and forward buttons, "task · id", the
// sheet's passing message and the write-again control; below, the runner notice, the task's facts
// (state, when it started and how long, events and sources), its story page as the runner wrote
// it, and for a report or a decision that document's action panel. Reads only. Main thread.

#include <QWidget>
#include <optional>
#include <string>

#include "Velmor/summary/VelmorSummary.h"
#include "Velmor/summary/VelmorToday.h"
#include "Velmor/todayview/VelmorTodayDeps.h"

class QHBoxLayout;
class QPushButton;
class QVBoxLayout;

namespace velmor {

class VelmorTodayRunnerNotice;

class VelmorTaskPage : public QWidget {
    Q_OBJECT
public:
    VelmorTaskPage(std::string id, VelmorTodayDeps services, QWidget* parent = nullptr);

    // "written 09:05 · not started", "since 09:05 · 1 h 5 min"; empty without a readable event time.
    static std::string timeLine(const VelmorSummary::TaskInfo& task, VelmorToday::Time now);
    // "3 events · 0 sources".
    static std::string counts(const VelmorSummary::TaskInfo& task);
    // The report or decision file a task id stands for, below the data folder; none for others.
    static std::optional<std::string> documentOf(const std::string& id,
                                                 const std::optional<std::string>& dataRoot);

    void refreshSoon();
    void refresh();
    // Came on screen: the Today model's work, then this task's story.
    void appear();

    const std::string& id() const { return m_id; }
    QPushButton* backButton() const { return m_back; }
    QPushButton* forwardButton() const { return m_forward; }

protected:
    void showEvent(QShowEvent*) override;

private:
    QWidget* facts(const VelmorSummary::TaskInfo& task);
    void rebuildBar();

    std::string m_id;
    VelmorTodayDeps m_s;
    QWidget* m_bar = nullptr;
    QHBoxLayout* m_barRow = nullptr;
    QPushButton* m_back = nullptr;
    QPushButton* m_forward = nullptr;
    QWidget* m_barRight = nullptr;
    QVBoxLayout* m_column = nullptr;
    VelmorTodayRunnerNotice* m_notice = nullptr;
    QWidget* m_body = nullptr;
    bool m_queued = false;
};

}  // namespace velmor
