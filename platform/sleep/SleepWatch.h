#pragma once
// Sleep, wake, screen lock and unlock of this login session. Lock and unlock follow the session's
// locked state, whichever screen locker set it: each is reported once per change, and a session
// already locked when the watch starts reports a lock. Handlers run on the main thread.

#include <functional>
#include <memory>
#include <string>

namespace velmor {

class SleepWatch {
public:
    enum class Event { Sleep, Wake, Lock, Unlock };
    using Handler = std::function<void(Event event)>;

    virtual ~SleepWatch() = default;
    virtual void setHandler(Handler handler) = 0;
};

// On the system bus.
std::unique_ptr<SleepWatch> makeSleepWatch();
// On the bus at `systemBusAddress` in its place (a private bus in tests).
std::unique_ptr<SleepWatch> makeSleepWatch(const std::string& systemBusAddress);

}  // namespace velmor
