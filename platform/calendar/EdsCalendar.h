#pragma once
// evolution-data-server through libecal, on a thread of its own. Every GLib object (the source
// registry, one client per calendar or list) is made, used and dropped on that thread, which runs
// its own GLib main context: libecal's signal handlers never run on the caller's thread, whatever
// event loop the caller has. No Qt here, and no GLib in this header.
//
// Any thread may ask; each `done` runs on the store's thread, once. A Cancel ends a read early
// (libecal stops its D-Bus call); the read then answers "nothing".

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/calendar/CalendarSource.h"

namespace velmor {

class EdsCancel {
public:
    EdsCancel();
    ~EdsCancel();
    EdsCancel(const EdsCancel&) = delete;
    EdsCancel& operator=(const EdsCancel&) = delete;
    // Safe from any thread.
    void cancel();
    void* handle() const { return m_handle; }  // the GCancellable

private:
    void* m_handle;
};

template <class T>
struct EdsReply {
    bool reached = false;   // the source registry answered on the session bus
    bool timedOut = false;  // filled in by the caller's bound, never by the store
    std::optional<T> value;
    // Calendars or lists that could not be read, one line each, in the app log's words.
    std::vector<std::string> problems;
};

class EdsCalendar {
public:
    template <class T>
    using Done = std::function<void(EdsReply<T>)>;

    EdsCalendar();
    // Stops the thread; a thread stuck in a call that ignores cancelling is left to end alone.
    ~EdsCalendar();
    EdsCalendar(const EdsCalendar&) = delete;
    EdsCalendar& operator=(const EdsCalendar&) = delete;

    // Reaches the source registry (once; later calls answer from the one already made).
    void lookUp(std::shared_ptr<EdsCancel> cancel, Done<bool> done);
    // `zone` is the IANA name of the local time zone: floating times and dates are read in it.
    void events(double from, double to, std::string zone, std::shared_ptr<EdsCancel> cancel,
                Done<std::vector<CalendarEvent>> done);
    void reminders(std::optional<double> from, double to, std::string zone, std::shared_ptr<EdsCancel> cancel,
                   Done<std::vector<CalendarReminder>> done);

    struct State;

private:
    std::shared_ptr<State> m_state;
};

}  // namespace velmor
