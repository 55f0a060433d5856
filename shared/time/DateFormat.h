#pragma once
// Date patterns through ICU, so the application and the helper format dates with the same
// pattern letters (not QLocale's). A formatter per (pattern, locale) is made once per thread.

#include <chrono>
#include <string>
#include <string_view>

namespace velmor {

// Formats `t` in the current local time zone (localZone) with the Gregorian calendar.
std::string formatDate(std::chrono::system_clock::time_point t, std::string_view pattern,
                       std::string_view locale = "en_US_POSIX");

}  // namespace velmor
