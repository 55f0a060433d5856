#pragma once
// The system timers that carry pending reminders while the application is closed. At quit each
// notice goes to a private file named by a token (ReminderHandover) and to a one-shot timer of the
// person's session that runs `<program> --notify-reminder <token>`; that run posts the notice,
// records the delivery and removes the file, and the next launch reads the deliveries as shown
// while closed. Quitting waits about a second for the timer manager at most. Main thread.

#include <QString>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Velmor/reminders/ReminderHandover.h"
#include "Velmor/reminders/VelmorNoticeCenter.h"

namespace velmor {

class DesktopNotices;
class Places;
class UserTimers;

class ReminderTimers {
public:
    using Log = std::function<void(const std::string&)>;

    // `program` is the program each timer runs: this one.
    ReminderTimers(ReminderHandover& handover, UserTimers& timers, QString program, Log log);

    // Timers of the last run have done their work or are replaced by this run's own notices: they
    // stop (asked without waiting, so a manager that does not answer holds up nothing), their
    // files go, and deliveries older than the records keep are forgotten. `now` in Unix seconds.
    void beginRun(double now);
    // Gives each notice to a timer; the ids of the notices a timer now carries. Without a timer
    // manager none is given, and what is pending shows at the next launch, late.
    std::vector<std::string> handOver(const std::vector<VelmorNotice>& notices) const;

    // The private folder of the notice files, in the application's data folder.
    static std::string folderIn(const std::string& appData) { return appData + "/reminders"; }
    // A notice's sound among the package's sounds; empty for a silent one.
    static QString soundFile(const std::optional<std::string>& name);
    // `Velmor --notify-reminder TOKEN`: posts the notice on the desktop (made only for a notice
    // that is there), records the delivery and removes the file. The process's exit status: 0 when
    // shown, 2 for a token of another form, 1 otherwise (the file stays when no server answered,
    // and the next launch shows it late).
    static int notify(const std::string& token, const Places& places,
                      const std::function<std::unique_ptr<DesktopNotices>()>& desktop, double now);

private:
    ReminderHandover& m_handover;
    UserTimers& m_timers;
    QString m_program;
    Log m_log;
};

}  // namespace velmor
