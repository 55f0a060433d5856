/*
 * Builds the reminder presenter and the queue of pending notices, and gives each the functions by
 * which it reaches the other and the rest of the shell. A due job goes from the scheduler to the
 * presenter, which asks the board, the island, the stage and the call state through closures.
 * Notices go through PendingNotices to the desktop's server, and clicks and closings come back the
 * same way. The objects are made in the constructor, but the presenter hears the scheduler, the
 * board and the island only from start() on.
 */
#include "Velmor/shell/ShellReminders.h"

#include <QCoreApplication>
#include <QTimeZone>
#include <chrono>

#include <unicode/timezone.h>

#include "Velmor/board/VelmorBoard.h"
#include "Velmor/character/VelmorStage.h"
#include "Velmor/core/AppLog.h"
#include "Velmor/core/Clock.h"
#include "Velmor/folder/VelmorConfig.h"
#include "Velmor/island/VelmorIsland.h"
#include "Velmor/reminders/PendingNotices.h"
#include "Velmor/reminders/ReminderHandover.h"
#include "Velmor/reminders/ReminderRecords.h"
#include "Velmor/reminders/ReminderTimers.h"
#include "Velmor/reminders/VelmorCare.h"
#include "Velmor/reminders/VelmorReminderMoment.h"
#include "Velmor/runner/VelmorRunner.h"
#include "Velmor/schedule/VelmorScheduler.h"
#include "Velmor/summary/VelmorTimeline.h"
#include "platform/motion/ReduceMotion.h"
#include "platform/notices/DesktopNotices.h"
#include "platform/usertimers/UserTimers.h"
#include "shared/files/PrivateFiles.h"
#include "shared/time/LocalZone.h"

namespace velmor {
namespace {

// Seconds since the epoch with their fraction, the unit of the reminder times here: 1500 ms after
// the epoch is 1.5.
double wallNow() {
    using namespace std::chrono;
    return duration<double>(system_clock::now().time_since_epoch()).count();
}

void remindersLog(const std::string& line) {
    appendAppLog("Velmor reminders: " + line);
}

}  // namespace

// Members are set up in the order they are declared, so the two owned pointers leave `deps` before
// the rest moves into m_deps. From then on m_deps.notices and m_deps.timers are null; use
// m_desktop and m_timers.
ShellReminders::ShellReminders(Deps deps)
    : m_desktop(std::move(deps.notices)), m_timers(std::move(deps.timers)), m_deps(std::move(deps)) {
    const std::string& appData = m_deps.appData;
    Clock* clock = &m_deps.clock;
    m_records = std::make_unique<ReminderRecords>(&m_deps.settings);
    m_handover = std::make_unique<ReminderHandover>(ReminderTimers::folderIn(appData));
    (void)ensurePrivateDir(appData, ReminderTimers::folderIn(appData));
    m_reminderTimers = std::make_unique<ReminderTimers>(
        *m_handover, *m_timers, QCoreApplication::applicationFilePath(), remindersLog);

    DesktopNotices* notices = m_desktop.get();
    // The queue holds a plain pointer to the server. m_desktop is declared before m_notices and is
    // therefore destroyed after it.
    m_notices = std::make_unique<PendingNotices>(
        clock, wallNow,
        PendingNotices::Deps{
            .present = [notices] { return notices->serverPresent(); },
            .post =
                [notices](const VelmorNotice& n, unsigned replaces, std::function<void(unsigned)> done) {
                    notices->post({QString::fromStdString(n.title), QString::fromStdString(n.body),
                                   ReminderTimers::soundFile(n.sound), replaces},
                                  std::move(done));
                },
            .close = [notices](unsigned id) { notices->close(id); },
        });

    VelmorBoard* board = &m_deps.board;
    VelmorIsland* island = &m_deps.island;
    VelmorStage* stage = &m_deps.stage;
    VelmorScheduler* scheduler = &m_deps.scheduler;
    ReminderTimers* reminderTimers = m_reminderTimers.get();
    ReminderHandover* handover = m_handover.get();
    // The bubble's delay, the held check and the look ahead keep their own times.
    m_moment = std::make_unique<VelmorReminderMoment>(
        clock, m_records.get(), &localZone,
        VelmorReminderMoment::Deps{
            .now = wallNow,
            .inCall = m_deps.microphoneInUse,
            .reduceMotion = [reduce = &m_deps.reduceMotion] { return reduce->on(); },
            .pageOpen = [island] { return island->pageOpen(); },
            .boardWaits = [board] { return board->approval() || board->question(); },
            .bubbleShows = m_deps.bubbleShows,
            .quiet = [stage] { return stage->quietNow(); },
            .screenLocked = [this] { return m_screenLocked; },
            .play = [stage](VelmorMoment moment) { (void)stage->play(moment); },
            .careForm =
                [config = &m_deps.config, stage](const std::string& item) {
                    // An item for which the config's values give no moment plays nothing.
                    if (auto moment = VelmorCare::moment(item, config->values())) (void)stage->play(*moment);
                },
            .log = remindersLog,
            .wanted =
                [scheduler] {
                    // Worked out anew on each call, so a changed job, clock or time zone counts at
                    // the next look.
                    return VelmorReminderPlan::due(scheduler->jobs(), scheduler->state(), wallNow(),
                                                   *localZone());
                },
            .reminderWords =
                [scheduler](const std::string& name) {
                    return VelmorReminderPlan::jobWords(scheduler->jobs(), name);
                },
            .timelineAdd =
                [timeline = &m_deps.timeline](const std::string& kind, const std::string& text,
                                              const std::string& id, double at) {
                    // A kind the timeline doesn't know is dropped without a line.
                    const auto k = VelmorTimelineLine::kindOf(kind);
                    if (!k) return;
                    // `at` is in seconds with a fraction, while the clock counts whole ticks: 1.5
                    // becomes one and a half seconds of ticks, and anything finer than a tick is
                    // cut off.
                    const auto since = std::chrono::duration_cast<std::chrono::system_clock::duration>(
                        std::chrono::duration<double>(at));
                    timeline->add(*k, text, id, std::chrono::system_clock::time_point(since));
                },
            .clearNeed =
                [runner = &m_deps.runner](const std::string& job) {
                    // By the usual convention "--" ends the options, so a job name that starts
                    // with a dash still reads as a name. Neither the output nor the ending is
                    // looked at.
                    runner->run(
                        {"scheduled", "clear-need", "--", job}, std::nullopt, std::nullopt, false,
                        [](const std::string&) {}, [](const VelmorRunnerEnding&) {});
                },
            .handToTimers =
                [reminderTimers](const std::vector<VelmorNotice>& list) {
                    return reminderTimers->handOver(list);
                },
            .deliveredWhileClosed =
                [handover] { return handover->deliveries(wallNow() - ReminderRecords::kKeepSeconds); },
        });
    // The presenter and the queue need each other, so both are made first and joined afterwards
    // through setters.
    m_moment->setCenter(m_notices.get());

    VelmorReminderMoment* moment = m_moment.get();
    m_notices->setArrived(
        [moment](const std::string& id, const std::string& body) { return moment->arrived(id, body); });
    m_notices->setClicked([moment](const std::string& id) { moment->clicked(id); });
    m_notices->setReached([moment](const std::string& id) { moment->reachedDesktop(id); });
    // Today opens only when the queue answers true for the clicked id and the shell gave a way to
    // open pages.
    notices->setOnClicked([this](unsigned id) {
        if (m_notices->serverClicked(id) && m_deps.openPage) m_deps.openPage("today");
    });
    notices->setOnClosed([this](unsigned id, unsigned) { m_notices->serverClosed(id); });
}

ShellReminders::~ShellReminders() {
    // The scheduler outlives the presenter it hands due reminders to.
    m_deps.scheduler.onRemind = nullptr;
}

void ShellReminders::start() {
    // Timers left from the time the application was closed are dealt with before the presenter
    // starts, and the signals are joined before it too, so no change falls between its start and
    // the first connection.
    m_reminderTimers->beginRun(wallNow());
    VelmorReminderMoment* moment = m_moment.get();
    // Queued, so the presenter looks once the board has finished its own change. With the
    // presenter as context, the connection ends when it is deleted.
    for (auto signal : {&VelmorBoard::approvalChanged, &VelmorBoard::questionChanged}) {
        QObject::connect(
            &m_deps.board, signal, moment, [moment] { moment->boardChanged(); }, Qt::QueuedConnection);
    }
    QObject::connect(
        &m_deps.island, &VelmorIsland::changed, moment, [moment] { moment->drain(); }, Qt::QueuedConnection);
    // A plain function, not a signal: Qt doesn't drop it with the presenter, which is why the
    // destructor clears it. A job without text comes through with empty text.
    m_deps.scheduler.onRemind = [moment](const VelmorScheduledJob& job, double due) {
        moment->came(job.name, job.text.value_or(""), job.title, due);
    };
    QObject::connect(&m_deps.scheduler, &VelmorScheduler::changed, moment,
                     [moment] { moment->jobsChanged(); });
    m_moment->start();
}

void ShellReminders::woke() {
    m_notices->rearm();
    m_moment->woke();
}

void ShellReminders::giveBack() {
    // The presenter leads the hand-over, because it was given the way to the timers as
    // handToTimers in the constructor.
    m_moment->giveBack();
}

}  // namespace velmor
