#pragma once
// The one source of "local" time: the zone the C library uses now (the TZ variable, else the
// system's zone file), read again on every call, so that after a zone change while the program
// runs ICU's formatters and calendars and the C library's local times agree. Any thread.

#include <memory>

#include <unicode/timezone.h>

namespace velmor {

std::unique_ptr<icu::TimeZone> localZone();

}  // namespace velmor
