#pragma once
// Dates as they cross a process: seconds since 2001-01-01 00:00 UTC, and day keys "yyyy-MM-dd"
// in the POSIX locale and the local time zone.

#include <chrono>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace velmor::wire {

using Clock = std::chrono::system_clock;

// 2001-01-01 00:00:00 UTC in Unix seconds.
constexpr double kReferenceEpochUnixSeconds = 978307200.0;

double toWireSeconds(Clock::time_point t);
Clock::time_point fromWireSeconds(double seconds);

// The record coder for a time point held as those seconds: any JSON number reads.
struct SecondsCoder {
    bool write(nlohmann::json& out, const Clock::time_point& t) const;
    bool read(const nlohmann::json& in, Clock::time_point& t) const;
};

inline constexpr SecondsCoder kSecondsCoder{};

// The local calendar day of `t`.
std::string dayKey(Clock::time_point t);
// Parses "yyyy-MM-dd" strictly (digits only, a real date); gives local midnight of that day.
std::optional<Clock::time_point> parseDayKey(std::string_view key);

}  // namespace velmor::wire
