/*
 * Words a day or month key through VelmorDay; an unreadable day gives no value.
 */
#include "Velmor/summary/VelmorWhen.h"

#include "Velmor/summary/VelmorDay.h"
#include "shared/time/DateFormat.h"

namespace velmor {

std::optional<std::string> VelmorWhen::ago(const std::optional<std::string>& day,
                                           std::chrono::system_clock::time_point now) {
    const auto start = VelmorDay::read(day);
    if (!start) return std::nullopt;
    const int n = VelmorDay::between(*start, now);
    // A day still ahead also reads as "today".
    if (n <= 0) return "today";
    if (n == 1) return "yesterday";
    // 13 gives "13 days ago"; from 14 on the date itself is shown.
    if (n < 14) return std::to_string(n) + " days ago";
    return formatDate(*start, "EEE d MMM", "en_GB");
}

std::string VelmorWhen::month(const std::string& key) {
    // "2026-12" is read as "2026-12-01"; other lengths become an empty text.
    const auto start = VelmorDay::read(key.size() == 7 ? key + "-01" : std::string());
    if (!start) return key;
    return formatDate(*start, "LLLL yyyy", "en_GB");
}

}  // namespace velmor
