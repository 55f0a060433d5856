/*
 * Turns a "yyyy-MM-dd" day into words for how many calendar days ago it was, by measuring from
 * local noon of that day to local noon of today.
 */
#include "Velmor/needs/VelmorForYou.h"

#include <ctime>

namespace velmor {

std::optional<std::string> VelmorForYou::age(const std::optional<std::string>& since,
                                             std::chrono::system_clock::time_point now) {
    if (!since || since->size() != 10 || (*since)[4] != '-' || (*since)[7] != '-') {
        return std::nullopt;
    }
    std::tm day{};
    try {
        day.tm_year = std::stoi(since->substr(0, 4)) - 1900;
        day.tm_mon = std::stoi(since->substr(5, 2)) - 1;
        day.tm_mday = std::stoi(since->substr(8, 2));
    } catch (...) {
        return std::nullopt;
    }
    if (day.tm_mon < 0 || day.tm_mon > 11 || day.tm_mday < 1 || day.tm_mday > 31) {
        return std::nullopt;
    }
    // Noon to noon keeps a clock change from shifting the count: a 23-hour day gives about 0.96,
    // which the 0.5 added below rounds to 1. A day still ahead counts as today.
    day.tm_hour = 12;
    day.tm_isdst = -1;
    const std::time_t t = std::chrono::system_clock::to_time_t(now);
    std::tm today{};
    localtime_r(&t, &today);
    today.tm_hour = 12;
    today.tm_min = today.tm_sec = 0;
    today.tm_isdst = -1;
    const double days = std::difftime(std::mktime(&today), std::mktime(&day)) / 86400.0;
    const long n = days < 0 ? 0 : static_cast<long>(days + 0.5);
    if (n == 0) return "today";
    return n == 1 ? "1 day" : std::to_string(n) + " days";
}

}  // namespace velmor
