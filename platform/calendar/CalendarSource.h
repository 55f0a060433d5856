#pragma once
// Where the person's calendar comes from: whether a calendar service answers, the events that
// overlap a window and the open reminders due in one. Times are Unix seconds.
//
// Called on the main thread only. Every answer comes on the main thread, exactly once, at once or
// later; a source that cannot answer within its bound answers "nothing" (no list). Nothing here
// blocks its caller.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace velmor {

// Unknown: not looked up yet. Allowed: the service answered at the last look-up or read.
enum class CalendarAccess { Unknown, Denied, Allowed };

struct CalendarEvent {
    std::string id;  // the item's UID; an occurrence is named by the UID and its start
    std::optional<std::string> title;
    std::string calendar;      // the title of its calendar
    bool workAccount = false;  // its calendar belongs to a work (Exchange) account
    double start = 0;
    double end = 0;
    bool allDay = false;
    bool cancelled = false;
    bool free = false;            // it does not take the person's time (transparent)
    bool declinedByUser = false;  // the person is an attendee who declined
};

struct CalendarReminder {
    struct Due {
        std::optional<double> at;  // none when the due date gives no moment
        bool hasTime = false;      // false for a date only, which falls due at the start of its day
    };
    std::string id;
    std::optional<std::string> title;
    std::string list;  // the title of its list
    std::optional<Due> due;
};

class CalendarSource {
public:
    using Events = std::optional<std::vector<CalendarEvent>>;
    using Reminders = std::optional<std::vector<CalendarReminder>>;

    virtual ~CalendarSource() = default;
    // What the source last learnt; never asks anyone.
    virtual CalendarAccess access() const = 0;
    // Looks the service up afresh; `done` runs once access() holds the answer.
    virtual void refresh(std::function<void()> done) = 0;
    // Events of every enabled calendar that overlap [from, to), recurring ones as their
    // occurrences.
    virtual void events(double from, double to, std::function<void(Events)> answer) = 0;
    // Incomplete reminders of every enabled list due in [from, to), or before `to` without `from`.
    virtual void openReminders(std::optional<double> from, double to,
                               std::function<void(Reminders)> answer) = 0;
};

struct CalendarSourceOptions {
    // The bound on each look-up or read; past it the answer is "nothing".
    int timeoutMs = 5000;
    // A calendar or list that could not be read, told once per distinct failure.
    std::function<void(const std::string&)> log;
};

// The desktop's calendar store (evolution-data-server) on the session bus. It reaches for the
// service only when first asked, so a person who never reads the calendar starts nothing.
std::unique_ptr<CalendarSource> makeCalendarSource(CalendarSourceOptions options);

}  // namespace velmor
