/*
 * Hands pending notices to system timers when the application quits, and runs the other end when
 * such a timer fires. beginRun() clears what the last run left, so it must come before this run's
 * handOver(), whose files it would otherwise delete. notify() is static because it runs in a
 * process of its own and finds the notice by token and folder alone.
 */
#include "Velmor/reminders/ReminderTimers.h"

#include <QProcessEnvironment>
#include <QStringList>
#include <chrono>

#include "Velmor/core/VelmorResources.h"
#include "Velmor/reminders/ReminderRecords.h"
#include "platform/notices/DesktopNotices.h"
#include "platform/places/Places.h"
#include "platform/usertimers/UserTimers.h"

namespace velmor {
namespace {

// The folders a timer's run needs to find the same settings, data and bus as this run.
QStringList timerEnvironment() {
    // Variables that are not set are left out instead of being passed on empty, as an empty value
    // is not the same as an absent one.
    const auto env = QProcessEnvironment::systemEnvironment();
    QStringList out;
    for (const char* name :
         {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_STATE_HOME", "XDG_CACHE_HOME", "XDG_RUNTIME_DIR",
          "DBUS_SESSION_BUS_ADDRESS", "VELMOR_RESOURCES", "DISPLAY", "WAYLAND_DISPLAY"}) {
        if (env.contains(name)) out << QString(name) + "=" + env.value(name);
    }
    return out;
}

}  // namespace

ReminderTimers::ReminderTimers(ReminderHandover& handover, UserTimers& timers, QString program, Log log)
    : m_handover(handover), m_timers(timers), m_program(std::move(program)), m_log(std::move(log)) {}

// The name is appended as it stands, so it must include its extension: "a.wav" gives
// "<resources>/sounds/a.wav".
QString ReminderTimers::soundFile(const std::optional<std::string>& name) {
    if (!name) return {};
    return QString::fromStdString(VelmorResources::dir() + "/sounds/" + *name);
}

void ReminderTimers::beginRun(double now) {
    // The log function is copied into the callback, so a late answer does not depend on this
    // object still being there.
    m_timers.stopLeftovers([log = m_log](int stopped) {
        if (stopped > 0) log(std::to_string(stopped) + " reminder timers of the last run stopped");
    });
    m_handover.removeAllNotices();
    // Uses the same seven days as the shown and handed maps, so the log reaches back as far as
    // they do.
    m_handover.pruneDeliveries(now - ReminderRecords::kKeepSeconds);
}

std::vector<std::string> ReminderTimers::handOver(const std::vector<VelmorNotice>& notices) const {
    std::vector<std::string> made;
    if (!m_timers.available()) {
        m_log("no systemd user manager: pending reminders show at the next launch");
        return made;
    }
    const QStringList env = timerEnvironment();
    // Quitting waits about a second at most, whether or not the manager answers; what is left
    // shows at the next launch, late.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    std::vector<UserTimers::Timer> asked;
    // Runs parallel to `asked`: entry i of both describes the same notice, and a notice whose file
    // could not be written is in neither. The pointers refer to the caller's vector, which lives
    // through the call.
    std::vector<std::pair<const VelmorNotice*, std::string>> written;
    for (const auto& notice : notices) {
        if (std::chrono::steady_clock::now() > deadline) break;
        const std::string token = ReminderHandover::newToken();
        // The file is written before its timer is requested, so a timer that fires at once finds
        // it.
        if (!m_handover.writeNotice(token, notice).isOk()) continue;
        const QString qtoken = QString::fromStdString(token);
        asked.push_back({qtoken, notice.date, m_program, {"--notify-reminder", qtoken}, env});
        written.emplace_back(&notice, token);
    }
    const auto answers = m_timers.startAll(asked, deadline);
    for (std::size_t i = 0; i < written.size(); ++i) {
        const auto& [notice, token] = written[i];
        // An empty answer means the timer was started; otherwise it holds the error text. Answers
        // are matched to notices by position.
        if (!answers[i]) {
            made.push_back(notice->id);
            continue;
        }
        // No timer will read this file, so it goes now; the identifier is not returned, which
        // tells the caller that the notice is still pending.
        m_handover.removeNotice(token);
        m_log(notice->id + " could not get a timer: " + answers[i]->toStdString());
    }
    return made;
}

int ReminderTimers::notify(const std::string& token, const Places& places,
                           const std::function<std::unique_ptr<DesktopNotices>()>& desktop, double now) {
    // Refused before a path is built or the desktop is contacted.
    if (!ReminderHandover::validToken(token)) return 2;
    const ReminderHandover handover(folderIn(places.appData()));
    auto notice = handover.readNotice(token);
    if (!notice) return 1;
    // Created only after the notice has been read, so a missing or refused file never causes a
    // connection to the desktop.
    const auto notices = desktop();
    const unsigned id = notices->postNow({QString::fromStdString(notice->title),
                                          QString::fromStdString(notice->body), soundFile(notice->sound), 0});
    if (id == 0) return 1;  // no server: the file stays, and the next launch shows it late
    // Recorded before the file goes: a run killed in between shows nothing twice.
    if (!handover.recordDelivery(notice->id, now).isOk()) return 1;
    handover.removeNotice(token);
    return 0;
}

}  // namespace velmor
