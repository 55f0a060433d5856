#pragma once
// One row of the Schedule page: a scheduled job closed to three short lines and an on switch,
// opened in place to its run log, the scheduler's last message about it, a time editor and the
// Run now and Remove buttons. The row keeps only a hover flag; everything else is read from the
// job and the shared scheduler each time it is drawn, and each action is one scheduler call.
// Which row is open belongs to the page. Main thread.

#include <QWidget>
#include <functional>
#include <optional>
#include <string>

#include "Velmor/schedule/VelmorScheduledJob.h"
#include "Velmor/schedule/VelmorScheduler.h"
#include "Velmor/scheduleview/VelmorScheduleViewClock.h"

class QHBoxLayout;
class QLabel;
class QPushButton;
class QTimeEdit;
class QVBoxLayout;

namespace velmor {

class VelmorSmallSpinner;
class VelmorSmallSwitch;

class VelmorScheduledRow : public QWidget {
    Q_OBJECT
public:
    // The last-run line's parts; none when the job never ran (or its date does not read).
    struct Last {
        std::string when;  // "last " and the date in words
        bool ok = true;
        std::optional<std::string> seconds;  // "42 s"
        std::optional<std::string> cost;     // "$0.07"
    };
    // Which time editor the row offers, on what.
    struct Editor {
        enum class Kind { None, Interval, Calendar };
        Kind kind = Kind::None;
        std::int64_t interval = 0;
        VelmorScheduledJob::CalendarEntry entry;
        bool operator==(const Editor&) const = default;
    };

    VelmorScheduledRow(VelmorScheduledJob job, VelmorScheduler& scheduler, VelmorScheduleViewClock clock,
                       std::function<void()> toggle, QWidget* parent = nullptr);

    const VelmorScheduledJob& job() const { return m_job; }
    void setJob(VelmorScheduledJob job);
    bool isOpen() const { return m_open; }
    void setOpen(bool open);
    bool hovering() const { return m_hovering; }
    // Reads the scheduler again.
    void refresh();

    static std::string nextText(const VelmorScheduledJob& job, const VelmorScheduler& scheduler, double now,
                                const icu::TimeZone& zone);
    static std::optional<Last> lastText(const VelmorScheduledJob& job, double now, const icu::TimeZone& zone);
    static Editor editorFor(const VelmorScheduledJob& job,
                            const std::optional<VelmorScheduler::PendingTime>& pending);
    // One step of the interval stepper from the shown minutes (the interval in seconds / 60, the
    // remainder dropped), kept within 5 and 1440; the seconds to write are never below 300.
    static std::int64_t stepMinutes(std::int64_t shown, int direction);
    static std::string runNowTip(const VelmorScheduledJob& job, std::optional<VelmorRoute> route);
    // The hour and minute the picker shows for a calendar entry today: the next wall time that
    // exists when summer time skips this one.
    static std::pair<int, int> pickerTime(const VelmorScheduledJob::CalendarEntry& entry, double now,
                                          const icu::TimeZone& zone);

    // Parts, for the page's tests.
    QWidget* header() const { return m_header; }
    VelmorSmallSwitch* onSwitch() const { return m_switch; }
    QWidget* detail() const { return m_detail; }
    QPushButton* runNowButton() const { return m_runNow; }
    QPushButton* removeButton() const { return m_remove; }
    QPushButton* resetButton() const { return m_reset; }
    QWidget* timeEditor() const { return m_editor; }
    QTimeEdit* timePicker() const { return m_picker; }
    QPushButton* stepUp() const { return m_stepUp; }
    QPushButton* stepDown() const { return m_stepDown; }

protected:
    void paintEvent(QPaintEvent*) override;
    void enterEvent(QEnterEvent*) override;
    void leaveEvent(QEvent*) override;
    void resizeEvent(QResizeEvent*) override;

private:
    void buildEditor(const Editor& editor);
    void placeSwitch();

    VelmorScheduledJob m_job;
    VelmorScheduler& m_scheduler;
    VelmorScheduleViewClock m_clock;
    std::function<void()> m_toggle;
    bool m_open = false;
    bool m_hovering = false;

    QWidget* m_header = nullptr;
    QLabel* m_name = nullptr;
    QLabel* m_when = nullptr;
    QLabel* m_description = nullptr;
    QLabel* m_next = nullptr;
    QWidget* m_lastBox = nullptr;
    QHBoxLayout* m_lastLine = nullptr;
    VelmorSmallSwitch* m_switch = nullptr;
    QWidget* m_detail = nullptr;
    QVBoxLayout* m_detailColumn = nullptr;
    QLabel* m_log = nullptr;
    VelmorSmallSpinner* m_logSpinner = nullptr;
    QLabel* m_message = nullptr;
    QWidget* m_editor = nullptr;
    std::optional<Editor> m_editorShown;
    QTimeEdit* m_picker = nullptr;
    QPushButton* m_stepUp = nullptr;
    QPushButton* m_stepDown = nullptr;
    QLabel* m_minutes = nullptr;
    QPushButton* m_reset = nullptr;
    QPushButton* m_runNow = nullptr;
    VelmorSmallSpinner* m_runSpinner = nullptr;
    QLabel* m_runLabel = nullptr;
    QPushButton* m_remove = nullptr;
};

}  // namespace velmor
