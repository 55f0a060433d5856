#pragma once
// Test double: a scripted calendar. A test sets what it holds and how it answers (at once, on a
// later turn of the main loop, never until the test lets it, or with "nothing"), and reads back
// the windows it was asked for.

#include <QTimer>

#include "platform/calendar/CalendarSource.h"

namespace velmor {

class FakeCalendarSource : public CalendarSource {
public:
    enum class Answer { AtOnce, Later, Held, Nothing };

    CalendarAccess access() const override { return accessNow; }

    void refresh(std::function<void()> done) override {
        ++refreshes;
        accessNow = accessAfterRefresh;
        done();
    }

    void events(double from, double to, std::function<void(Events)> answer) override {
        ++reads;
        asked.emplace_back("events");
        eventWindows.emplace_back(from, to);
        if (auto held = reply(eventAnswer, Events(eventList), std::move(answer)))
            heldEvents = std::move(held);
    }

    void openReminders(std::optional<double> from, double to,
                       std::function<void(Reminders)> answer) override {
        ++reads;
        asked.emplace_back("reminders");
        reminderWindows.emplace_back(from, to);
        if (auto held = reply(reminderAnswer, Reminders(reminderList), std::move(answer)))
            heldReminders = std::move(held);
    }

    CalendarAccess accessNow = CalendarAccess::Allowed;
    CalendarAccess accessAfterRefresh = CalendarAccess::Allowed;
    std::vector<CalendarEvent> eventList;
    std::vector<CalendarReminder> reminderList;
    Answer eventAnswer = Answer::AtOnce;
    Answer reminderAnswer = Answer::AtOnce;
    int refreshes = 0;
    int reads = 0;
    std::vector<std::string> asked;  // "events" or "reminders", in the order they were asked
    std::vector<std::pair<double, double>> eventWindows;
    std::vector<std::pair<std::optional<double>, double>> reminderWindows;
    // The answers a Held source keeps until the test lets them go.
    std::function<void()> heldEvents;
    std::function<void()> heldReminders;

private:
    // Answers as `how` says; a held answer comes back for the test to let go.
    template <class List>
    static std::function<void()> reply(Answer how, List list, std::function<void(List)> answer) {
        if (how == Answer::Nothing) list.reset();
        auto send =
            std::function<void()>([list = std::move(list), answer = std::move(answer)] { answer(list); });
        switch (how) {
            case Answer::AtOnce:
            case Answer::Nothing:
                send();
                break;
            case Answer::Later:
                QTimer::singleShot(0, send);
                break;
            case Answer::Held:
                return send;
        }
        return nullptr;
    }
};

}  // namespace velmor
