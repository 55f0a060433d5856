#pragma once
// A reminder's card that stands only until the reminder has fired: its job reports done, or its
// job, once seen listed, has left the loaded list. While shown it records the job's name as seen
// whenever the job comes to be listed. Inactive (or without a name) it is just its content.
// Main thread.

#include <QWidget>
#include <optional>
#include <string>
#include <vector>

namespace velmor {

class VelmorRemindersSeen;
class VelmorScheduler;
struct VelmorScheduledJob;

class VelmorUntilFired : public QWidget {
    Q_OBJECT
public:
    // Takes `content` as its child. Without a scheduler nothing is watched.
    VelmorUntilFired(std::string name, bool active, QWidget* content, VelmorScheduler* scheduler,
                     VelmorRemindersSeen* seen, QWidget* parent = nullptr);

    // Whether the reminder named `name` has fired, from the job list, whether it was loaded and the
    // seen names.
    static bool fired(const std::string& name, const std::vector<VelmorScheduledJob>& jobs, bool loaded,
                      bool seenBefore);
    bool watching() const { return m_watching; }
    QWidget* content() const { return m_content; }
    bool shows() const { return !m_content->isHidden(); }

private:
    void sync();

    std::string m_name;
    QWidget* m_content;
    VelmorScheduler* m_scheduler;
    VelmorRemindersSeen* m_seen;
    bool m_watching;
    bool m_listed = false;
};

}  // namespace velmor
