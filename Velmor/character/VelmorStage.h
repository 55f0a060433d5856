#pragma once
// The stage: turns what happens (the user needed, a meeting or deadline near, the morning letter,
// a failed job, a care break) into beats that the character plays one at a time. A beat is a form
// shown for its moment's seconds; beats wait in a queue ordered by urgency at the end of each 1.2 s
// gap, a more urgent moment interrupts the playing beat, and every moment is held back (and lost)
// while the user is in a meeting or a full-screen window of another program is in front. It also
// keeps the character's mood. It publishes mood, form, quiet and showing, which the island, the
// floating character and the reminder presenter follow; it draws nothing.
//
// Everything it reads of the rest of the application comes in through Deps, its time through the
// Clock, so it runs the same over a fake clock. Main thread only; lives as long as the application.

#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <QObject>

#include "Velmor/character/VelmorForm.h"
#include "Velmor/character/VelmorMoment.h"
#include "Velmor/character/VelmorMood.h"
#include "Velmor/core/Clock.h"

namespace velmor {

class VelmorStage : public QObject {
    Q_OBJECT
public:
    // What the calendar says is coming: a meeting under way, and the items starting soon.
    struct Soon {
        struct Item {
            std::string key;
            std::string kind;  // "meeting", else a deadline
        };
        bool inMeeting = false;
        std::vector<Item> starting;
        // Calendar reading is on: its items (and its service) change without notice, so it is asked
        // again each minute.
        bool live = false;
    };

    struct Deps {
        Clock* clock = nullptr;
        // The local hour of now, 0 to 23, and the seconds until the local clock next shows an hour.
        std::function<int()> hour;
        std::function<double(int hour)> untilHour;
        // The board: what waits on the user, and whether a finished-session notice shows.
        std::function<int()> needsCount;
        std::function<bool()> finishedShown;
        // The notch's mood is working.
        std::function<bool()> notchWorking;
        // A full-screen window of another program is in front on the island's screen.
        std::function<bool()> fullScreenNow;
        // Asks the calendar; the answer comes on the main thread, at once or later.
        std::function<void(std::function<void(const Soon&)>)> soon;
        // A successful morning job: the day's letter line for the timeline, when a record is there.
        std::function<void()> morningLine;
        std::function<void(const std::string&)> log;
    };

    struct Beat {
        VelmorMoment moment;
        VelmorForm form;
        double seconds;
        double queued;  // clock time of the play that asked for it
        friend bool operator==(const Beat&, const Beat&) = default;
    };

    static constexpr double kGap = 1.2;
    static constexpr double kHide = 2.5;
    static constexpr double kStale = 60;
    static constexpr double kMinute = 60;
    static constexpr double kDoneFor = 2.2;
    static constexpr double kDoneRecheck = 2.3;

    explicit VelmorStage(Deps deps, QObject* parent = nullptr);
    ~VelmorStage() override;
    VelmorStage(const VelmorStage&) = delete;
    VelmorStage& operator=(const VelmorStage&) = delete;

    // Once, at launch: the mood and the first check at once. Later checks come when the mood's hour
    // turns and, while a calendar is read, each minute; at rest with no calendar nothing wakes.
    void start();
    // Asks for a moment. False when it was held back (and is gone); true when it plays now, was
    // queued, or was already queued or playing.
    bool play(VelmorMoment moment);
    // A change notice of the board or the notch: the mood is worked out on a later pass.
    void noticed();
    // A scheduled job's run ended.
    void jobEnded(const std::string& name, bool ok, bool stopped);

    VelmorMood mood() const { return m_mood; }
    VelmorForm form() const { return m_form; }
    bool quiet() const { return m_quiet; }
    // Looks at the full-screen window now (quiet is otherwise as the last check found it).
    bool quietNow();
    bool showing() const { return m_showing; }
    const std::optional<Beat>& playing() const { return m_playing; }
    const std::vector<Beat>& queue() const { return m_queue; }
    bool inGap() const { return m_gap; }

signals:
    // Sent on every assignment (the form also when it is assigned the same value).
    void moodChanged(velmor::VelmorMood mood);
    void formChanged(velmor::VelmorForm form);
    void quietChanged(bool quiet);
    void showingChanged(bool showing);

private:
    void update();
    void armNextCheck(bool calendarLive);
    void setQuiet(bool quiet);
    void everyMinute();
    void soonAnswered(const Soon& soon, bool fullScreen);
    void begin(const Beat& beat);
    void finish();
    void endGap();
    void dropStale();
    void setEndWork(double seconds, std::function<void()> work);
    void cancelEndWork();
    // Runs `work` after `seconds` unless the stage is gone by then.
    Clock::Ticket later(double seconds, std::function<void()> work);
    void log(const std::string& line) const;
    double now() const { return m_deps.clock->now(); }

    Deps m_deps;
    VelmorMood m_mood = VelmorMood::Liquid;
    VelmorForm m_form = VelmorForm::Rest;
    bool m_quiet = false;
    bool m_showing = false;
    std::optional<Beat> m_playing;
    std::vector<Beat> m_queue;
    Clock::Ticket m_endWork = 0;
    bool m_gap = false;
    std::optional<double> m_doneUntil;
    bool m_hadNeeds = false;
    std::set<std::string> m_seenSoon;
    Clock::Ticket m_minute = 0;
    bool m_inMeeting = false;
    bool m_started = false;
    bool m_noticePending = false;
    // Callbacks hold this weakly: one that runs after the stage is gone does nothing.
    std::shared_ptr<int> m_alive = std::make_shared<int>(0);
};

}  // namespace velmor
