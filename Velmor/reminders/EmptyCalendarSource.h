#pragma once
// The calendar of a desktop that has none connected: access is denied for both events and
// reminders, nothing is ever asked or read, and there are no privacy settings to open.

#include "Velmor/reminders/CalendarSource.h"

namespace velmor {

class EmptyCalendarSource : public CalendarSource {
public:
    CalendarAccess access(CalendarEntity) override { return CalendarAccess::Denied; }
    void requestAccess(CalendarEntity, std::function<void(bool)> answer) override { answer(false); }
    std::vector<CalendarEvent> events(double, double) override { return {}; }
    void openReminders(std::optional<double>, double,
                       std::function<void(std::optional<std::vector<CalendarReminder>>)> answer) override {
        answer(std::vector<CalendarReminder>{});
    }
    bool openPrivacy() override { return false; }
};

}  // namespace velmor
