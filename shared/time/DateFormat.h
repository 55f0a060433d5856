#pragma once
// Date patterns through ICU, so the application and the helper format dates with the same
// pattern letters (not QLocale's). A formatter per (pattern, locale) is made once per thread.

#include <chrono>
#include <memory>
#include <string>
#include <string_view>

namespace velmor {

// Formats `t` in the current local time zone (localZone) with the Gregorian calendar.
std::string formatDate(std::chrono::system_clock::time_point t, std::string_view pattern,
                       std::string_view locale = "en_US_POSIX");

// One pattern in the local zone as it is when the formatter is made, for many dates that belong
// together (the times of one record): the zone is looked up once, not on every date. One thread.
class DateFormatter {
public:
    explicit DateFormatter(std::string_view pattern, std::string_view locale = "en_US_POSIX");
    ~DateFormatter();
    DateFormatter(const DateFormatter&) = delete;
    DateFormatter& operator=(const DateFormatter&) = delete;

    // Empty when the pattern or locale could not be made, as formatDate.
    std::string format(std::chrono::system_clock::time_point t) const;

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

}  // namespace velmor
