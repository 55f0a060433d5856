#pragma once
// The reminder presenter and what it stands on, built for the shell: the stored records, the
// pending notices with the desktop's notification server behind them, and the system timers that
// carry pending notices while the application is closed (ReminderTimers). Main thread.

#include <functional>
#include <memory>
#include <string>

class QSettings;

namespace velmor {

class Clock;
class DesktopNotices;
class PendingNotices;
class ReduceMotion;
class ReminderHandover;
class ReminderRecords;
class ReminderTimers;
class UserTimers;
class VelmorBoard;
class VelmorConfig;
class VelmorIsland;
class VelmorReminderMoment;
class VelmorRunner;
class VelmorScheduler;
class VelmorStage;
class VelmorTimeline;

class ShellReminders {
public:
    struct Deps {
        QSettings& settings;
        Clock& clock;
        // The reminder jobs and their due times; the runner clears a one-time reminder's need.
        VelmorScheduler& scheduler;
        VelmorRunner& runner;
        std::string appData;
        // The board's waiting requests hold cards back; an open page keeps the desktop's notice.
        VelmorBoard& board;
        VelmorIsland& island;
        // A card that opened is a moment on the chat's day.
        VelmorTimeline& timeline;
        // config.json's values, which switch each care item's moment on or off.
        VelmorConfig& config;
        // The desktop asks for less motion: a card shows without its arrival.
        ReduceMotion& reduceMotion;
        // The stage's play, and its quiet time (another window full screen, a meeting), which
        // holds cards back.
        VelmorStage& stage;
        // Whether the floating character's bubble can show a card now.
        std::function<bool()> bubbleShows;
        // The desktop's notification server and the timers that outlive the application, which
        // this keeps, and whether a call is in progress (a program records from the microphone),
        // which holds cards back.
        std::unique_ptr<DesktopNotices> notices;
        std::unique_ptr<UserTimers> timers;
        std::function<bool()> microphoneInUse;
        // Opens a page of the island; a click on a desktop notice opens Today, where the day's
        // reminders are, since the desktop only takes the notice away.
        std::function<void(const std::string& page)> openPage;
    };

    explicit ShellReminders(Deps deps);
    // What it was made with, for the whole-shell test to read its seams.
    const Deps& deps() const { return m_deps; }
    ~ShellReminders();

    VelmorReminderMoment* moment() const { return m_moment.get(); }
    ReminderRecords* records() const { return m_records.get(); }
    PendingNotices* notices() const { return m_notices.get(); }
    // After the scheduler started: leftover timers stop, deliveries are read, the presenter starts.
    void start();
    void woke();
    // The first step of quitting: every pending notice goes to a system timer.
    void giveBack();

    // The session's screen is locked: nothing is taken into the bubble, where nobody would see it.
    void setScreenLocked(bool locked) { m_screenLocked = locked; }

private:
    std::unique_ptr<ReminderRecords> m_records;
    std::unique_ptr<ReminderHandover> m_handover;
    std::unique_ptr<DesktopNotices> m_desktop;
    std::unique_ptr<UserTimers> m_timers;
    std::unique_ptr<ReminderTimers> m_reminderTimers;
    std::unique_ptr<PendingNotices> m_notices;
    std::unique_ptr<VelmorReminderMoment> m_moment;
    Deps m_deps;
    bool m_screenLocked = false;
};

}  // namespace velmor
