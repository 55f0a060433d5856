#pragma once
// Helpers of the Today and task pages: the head line the runner writes at the top of a page
// ("<!-- written HH:mm yyyy-MM-dd generated_at <RFC 3339> -->"), a task's state chip, short time
// words, and which summary events are newer than a page. No state; any thread.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "Velmor/summary/VelmorSummary.h"

namespace velmor {

class VelmorToday {
public:
    using Time = std::chrono::system_clock::time_point;

    struct Head {
        std::optional<Time> written;
        std::optional<Time> generatedAt;
        std::string body;
        bool operator==(const Head&) const = default;
    };

    enum class Chip { Running, Test, Commit, Word, Done, Parked, Ready, Unknown };

    // `text` has plain line feeds.
    static Head head(const std::string& text);
    static Chip chip(const std::optional<std::string>& state);
    // "09:05", "yesterday 23:10" or "Mar 3 14:00", in local time.
    static std::string clock(Time t, Time now);
    // "under a minute", "7 min", "1 h 5 min", "10 h", "2 days".
    static std::string span(double seconds);
    // The identity of an event: its moment, kind, line and source.
    static std::string key(const VelmorSummary::Event& event);
    // Events whose moment is at least 60 s after `than`.
    static int newer(const VelmorSummary& summary, const std::optional<Time>& than);
    // The first "report-landed" event at least 60 s after `written`.
    static std::optional<VelmorSummary::Event> reportAfter(const VelmorSummary& summary,
                                                           const std::optional<Time>& written);
    // An RFC 3339 date-time with seconds and a zone ("Z" or "+hh:mm"); fractions are refused.
    static std::optional<Time> internetTime(std::string_view text);
    // "HH:mm yyyy-MM-dd" in local time.
    static std::optional<Time> writtenTime(std::string_view text);
};

}  // namespace velmor
