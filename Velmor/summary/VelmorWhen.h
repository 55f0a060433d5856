#pragma once
// The short words of the library pages for a day ("today", "yesterday", "3 days ago", "Tue 2 Dec")
// and for a month key ("December 2026").

#include <chrono>
#include <optional>
#include <string>

namespace velmor {

class VelmorWhen {
public:
    static std::optional<std::string> ago(const std::optional<std::string>& day,
                                          std::chrono::system_clock::time_point now);
    // The key unchanged when it is not yyyy-MM.
    static std::string month(const std::string& key);
};

}  // namespace velmor
