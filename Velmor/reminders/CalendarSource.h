#pragma once
// Where the user's calendar comes from: access for events and for reminders, today's events and
// the open reminders due before a moment. Times are Unix seconds. The reminder fetch may answer on
// any thread, late, or never; everything else answers on the caller's thread.

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace velmor {

enum class CalendarEntity { Events, Reminders };

// Only FullAccess lets anything be read; NotDetermined means the user was never asked.
enum class CalendarAccess { NotDetermined, Restricted, Denied, FullAccess, WriteOnly };

struct CalendarEvent {
    std::string id;
    std::optional<std::string> title;
    std::string calendar;      // the title of its calendar
    bool workAccount = false;  // its calendar belongs to a work (Exchange) account
    double start = 0;
    double end = 0;
    bool allDay = false;
    bool cancelled = false;
    bool free = false;            // availability: free
    bool declinedByUser = false;  // the user is an attendee who declined
};

struct CalendarReminder {
    struct Due {
        std::optional<double> at;  // none when the due components give no date
        bool hasTime = false;      // the components carry an hour; a date-only one is due at midnight
    };
    std::string id;
    std::optional<std::string> title;
    std::string list;
    std::optional<Due> due;
};

class CalendarSource {
public:
    virtual ~CalendarSource() = default;
    virtual CalendarAccess access(CalendarEntity entity) = 0;
    // Asks the user for full access; `answer` gets whether it was given.
    virtual void requestAccess(CalendarEntity entity, std::function<void(bool)> answer) = 0;
    // Events that overlap [from, to), in the source's order.
    virtual std::vector<CalendarEvent> events(double from, double to) = 0;
    // Incomplete reminders due in [from, to) (no lower bound without `from`); none when the
    // source could not answer.
    virtual void openReminders(std::optional<double> from, double to,
                               std::function<void(std::optional<std::vector<CalendarReminder>>)> answer) = 0;
    // Opens the system's calendar privacy settings; false when there is none to open.
    virtual bool openPrivacy() = 0;
};

}  // namespace velmor
