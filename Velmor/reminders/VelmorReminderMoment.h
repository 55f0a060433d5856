#pragma once
// The reminder presenter: brings every due reminder to the user once while the application runs.
// A due reminder job (from the scheduler) or a snooze coming back is considered, then shown in the
// character's bubble, or left to a desktop notice when the bubble cannot show it. Cards wait behind
// a request on the sessions board, are held during a call or quiet time, fold after the bubble time
// and can be done or snoozed. The pending notices of the coming week are kept in the notice
// centre; the ones about to come due are taken back for the bubble, and what is pending at quit is
// handed to system timers. Every check of the environment is a replaceable function; timers run on
// the given Clock, times are wall-clock seconds since 1970. Main thread.

#include <QObject>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <unicode/timezone.h>

#include "Velmor/core/Clock.h"
#include "Velmor/reminders/ReminderLater.h"
#include "Velmor/reminders/ReminderRecords.h"
#include "Velmor/reminders/VelmorNoticeCenter.h"
#include "Velmor/reminders/VelmorReminderCard.h"
#include "Velmor/reminders/VelmorReminderPlan.h"

namespace velmor {

class VelmorReminderMoment : public QObject {
    Q_OBJECT
public:
    static constexpr double kLateSeconds = 120;
    static constexpr double kRefreshQuiet = 0.4;

    // The presenter's view of its neighbours. Each has a plain default; the shell fills them.
    struct Deps {
        std::function<double()> now;  // wall clock, seconds since 1970
        std::function<bool()> inCall = [] { return false; };
        std::function<bool()> reduceMotion = [] { return false; };
        std::function<bool()> pageOpen = [] { return false; };
        std::function<bool()> boardWaits = [] { return false; };
        // Until the floating character exists, the bubble never shows and notices carry reminders.
        std::function<bool()> bubbleShows = [] { return false; };
        std::function<bool()> quiet = [] { return false; };
        std::function<bool()> screenLocked = [] { return false; };
        // The presenter's own timings; the application keeps these defaults (tests shorten them).
        std::function<double()> bubbleDelay = [] { return 1.2; };
        std::function<double()> heldCheck = [] { return 4.0; };
        std::function<double()> takeAhead = [] { return 10.0; };
        std::function<void(VelmorMoment)> play = [](VelmorMoment) {};
        std::function<void(const std::string&)> careForm = [](const std::string&) {};
        std::function<void(const std::string&)> log = [](const std::string&) {};
        std::function<std::vector<VelmorReminderPlan::Occurrence>()> wanted = [] {
            return std::vector<VelmorReminderPlan::Occurrence>{};
        };
        // The words of a reminder job: its text and title, or nothing when it has none.
        std::function<std::optional<std::pair<std::string, std::optional<std::string>>>(const std::string&)>
            reminderWords = [](const std::string&) { return std::nullopt; };
        // Adds a line to Today's timeline: kind ("reminder" or "care"), text, identifier, time.
        std::function<void(const std::string&, const std::string&, const std::string&, double)> timelineAdd =
            [](const std::string&, const std::string&, const std::string&, double) {};
        // Marks a one-time reminder job done ("scheduled clear-need -- JOB" through the runner).
        std::function<void(const std::string&)> clearNeed = [](const std::string&) {};
        // Hands notices to system timers at quit; answers the ids whose timer was made.
        std::function<std::vector<std::string>(const std::vector<VelmorNotice>&)> handToTimers =
            [](const std::vector<VelmorNotice>&) { return std::vector<std::string>{}; };
        // Ids that a system timer delivered while the application was closed.
        std::function<std::set<std::string>()> deliveredWhileClosed = [] { return std::set<std::string>{}; };
    };

    // The zone "local" means now, asked at each use: after a zone change while the app runs, ids
    // and missed labels follow the change as the rest of the app does.
    using ZoneNow = std::function<std::unique_ptr<icu::TimeZone>()>;
    VelmorReminderMoment(Clock* clock, ReminderRecords* records, ZoneNow zone, Deps checks);
    ~VelmorReminderMoment() override;

    void setCenter(VelmorNoticeCenter* center) { m_center = center; }
    VelmorNoticeCenter* center() const { return m_center; }

    const std::optional<VelmorReminderCard>& current() const { return m_current; }
    bool bubbleUp() const { return m_bubbleUp; }
    bool held() const { return m_held; }
    const std::deque<VelmorReminderCard>& waiting() const { return m_waiting; }
    const std::vector<VelmorReminderPlan::Occurrence>& registered() const { return m_registered; }
    const std::set<std::string>& taken() const { return m_taken; }
    bool soundOn() const { return m_records->soundOn(); }
    // Each stores the switch and then rebuilds the pending notices, also when nothing changed.
    void setEnabled(bool on);
    void setSoundOn(bool on);
    static constexpr int kSecondsChoices[] = {10, 20, 30, 60};

    void start();
    // The job list changed: one registration once changes have been quiet for 0.4 s.
    void jobsChanged();
    void woke();
    void boardChanged();
    void drain();
    void refresh(bool rebuild);

    // A reminder job came due (the scheduler's hook).
    void came(const std::string& job, const std::string& text, const std::optional<std::string>& title,
              double due);
    void consider(const VelmorReminderKind& kind, const std::string& text, const std::string& id, double due,
                  const std::optional<std::string>& title);
    // A pending notice came due while the application runs.
    VelmorReminderPlan::Presentation arrived(const std::string& id, const std::string& body);
    // The user clicked a desktop notice.
    void clicked(const std::string& id);
    // The notification server took the notice `id`: a reminder owed to the user is now shown.
    void reachedDesktop(const std::string& id);

    // `desktopShows`: the notification server already shows this one, so nothing is posted again.
    bool show(const VelmorReminderKind& kind, const std::string& text, const std::string& id,
              std::optional<double> missed, bool desktopShows, const std::optional<std::string>& title);
    void fold();
    void done();
    void later();
    void bubbleLost();
    void showHeld();
    void markShown(const std::string& id);

    std::map<std::string, ReminderLater> laters() const;
    void takeDue();
    // At quit: every notice still pending, and what was taken back and is not yet due, goes to
    // system timers. Returns the ids handed.
    std::vector<std::string> giveBack();

signals:
    void changed();

private:
    struct Timer {
        Clock::Ticket ticket = 0;
    };

    void arm(Timer& timer, double seconds, std::function<void()> work);
    void cancel(Timer& timer);
    void setCurrent(std::optional<VelmorReminderCard> card);
    void setBubbleUp(bool up);
    void setHeld(bool held);

    void registerNow(bool rebuild);
    void open(VelmorReminderCard card);
    void present(bool form);
    void raise();
    void startFold();
    void watchHeld();
    void timedOut();
    void clearPresentation();
    void gone(const VelmorReminderCard& card);
    void announce(const VelmorReminderCard& card);
    // The floating character cannot show it: a desktop notice carries it instead.
    bool byDesktopNotice(const VelmorReminderKind& kind, const std::string& text,
                         const std::optional<std::string>& title, const std::string& key, bool desktopShows);
    void notifyNow(const std::string& id, const std::string& text, const std::optional<std::string>& title,
                   bool reminder, bool quiet);
    // Keeps a card that no one has seen yet among the snoozes, due now, until the notification
    // server takes it: the next launch brings it back when this run ends before that.
    void owe(const VelmorReminderCard& card);
    void saveLaters(const std::map<std::string, ReminderLater>& laters);
    void armLater(const ReminderLater& later);
    void fire(const ReminderLater& later);
    void dropLater(const std::string& id);
    std::string idFor(const std::string& prefix, double date) const;
    std::optional<std::string> labelFor(double due) const;
    bool soundRule() const;
    void log(const std::string& line) const { m_checks.log(line); }

    Clock* m_clock;
    ReminderRecords* m_records;
    ZoneNow m_zone;
    Deps m_checks;
    VelmorNoticeCenter* m_center = nullptr;

    std::optional<VelmorReminderCard> m_current;
    bool m_bubbleUp = false;
    bool m_held = false;
    std::deque<VelmorReminderCard> m_waiting;
    double m_awakeSince = 0;
    std::set<std::string> m_taken;
    std::set<std::string> m_posted;
    std::set<std::string> m_owed;
    std::vector<VelmorReminderPlan::Occurrence> m_registered;
    Timer m_takeWork, m_foldWork, m_bubbleWork, m_heldWork, m_refreshWork;
    std::map<std::string, Timer> m_laterWork;
    bool m_started = false;
    bool m_refreshing = false;
    std::optional<bool> m_refreshAgain;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

}  // namespace velmor
