#pragma once
// What the schedule views read besides their models: the time now, the zone that due times are
// put into words in, and the AI route the Run now tooltip names. Tests fix all three.

#include <functional>
#include <memory>
#include <optional>

#include <unicode/timezone.h>

#include "Velmor/runner/VelmorRoute.h"

namespace velmor {

struct VelmorScheduleViewClock {
    std::function<double()> now;                           // seconds since 1970; the system clock when empty
    std::function<std::unique_ptr<icu::TimeZone>()> zone;  // the system's zone when empty
    std::function<std::optional<VelmorRoute>()> route;     // none when the route is not known

    double nowSeconds() const;
    std::unique_ptr<icu::TimeZone> timeZone() const;
};

}  // namespace velmor
