#pragma once
// One moment of the application's own timeline: a reminder or care moment that opened, a report
// that is ready, the morning letter.

#include <chrono>
#include <optional>
#include <string>

namespace velmor {

struct VelmorTimelineLine {
    enum class Kind { Reminder, Care, Report, Morning };

    std::string id;
    std::chrono::system_clock::time_point at;
    Kind kind = Kind::Reminder;
    std::string text;

    bool operator==(const VelmorTimelineLine&) const = default;

    static std::string kindText(Kind kind);
    static std::optional<Kind> kindOf(const std::string& text);
};

}  // namespace velmor
