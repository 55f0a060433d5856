/*
 * Answers the time and the zone from the hooks when set, else from the system, also when the zone
 * hook returns null.
 */
#include "Velmor/scheduleview/VelmorScheduleViewClock.h"
#include "shared/time/LocalZone.h"

#include <chrono>

namespace velmor {

double VelmorScheduleViewClock::nowSeconds() const {
    if (now) return now();
    using namespace std::chrono;
    return duration<double>(system_clock::now().time_since_epoch()).count();
}

std::unique_ptr<icu::TimeZone> VelmorScheduleViewClock::timeZone() const {
    if (zone) {
        if (auto z = zone()) return z;
    }
    return localZone();
}

}  // namespace velmor
