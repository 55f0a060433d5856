/*
 * Converts time points to the two forms the records use. toWireSeconds and fromWireSeconds shift
 * between the Unix epoch and the reference epoch, and SecondsCoder puts that pair behind JSON.
 * dayKey and parseDayKey go through the C library's local time instead, so their results depend on
 * the zone in force.
 */
#include "shared/time/WireDate.h"

#include <cmath>
#include <cstdio>
#include <ctime>
#include <nlohmann/json.hpp>

namespace velmor::wire {

double toWireSeconds(Clock::time_point t) {
    using namespace std::chrono;
    // For example, 2001-01-02 00:00 UTC is 978393600 in Unix seconds and gives 86400; times before
    // 2001 come out negative.
    double unix = duration_cast<duration<double>>(t.time_since_epoch()).count();
    return unix - kReferenceEpochUnixSeconds;
}

Clock::time_point fromWireSeconds(double seconds) {
    using namespace std::chrono;
    auto unix = duration<double>(seconds + kReferenceEpochUnixSeconds);
    return Clock::time_point(duration_cast<Clock::duration>(unix));
}

bool SecondsCoder::write(nlohmann::json& out, const Clock::time_point& t) const {
    out = toWireSeconds(t);
    return true;
}

bool SecondsCoder::read(const nlohmann::json& in, Clock::time_point& t) const {
    // On a value of another type `t` keeps what it held.
    if (!in.is_number()) return false;
    t = fromWireSeconds(in.get<double>());
    return true;
}

std::string dayKey(Clock::time_point t) {
    std::time_t tt = Clock::to_time_t(t);
    std::tm local{};
    ::localtime_r(&tt, &local);
    char buf[48];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", local.tm_year + 1900, local.tm_mon + 1, local.tm_mday);
    return buf;
}

std::optional<Clock::time_point> parseDayKey(std::string_view key) {
    if (key.size() != 10 || key[4] != '-' || key[7] != '-') return std::nullopt;
    // Gives -1 at the first character that is not a digit, which the range checks below then
    // refuse.
    auto digits = [&](size_t from, size_t n) -> int {
        int v = 0;
        for (size_t i = from; i < from + n; ++i) {
            if (key[i] < '0' || key[i] > '9') return -1;
            v = v * 10 + (key[i] - '0');
        }
        return v;
    };
    int y = digits(0, 4), m = digits(5, 2), d = digits(8, 2);
    if (y < 0 || m < 1 || m > 12 || d < 1 || d > 31) return std::nullopt;
    std::tm local{};
    local.tm_year = y - 1900;
    local.tm_mon = m - 1;
    local.tm_mday = d;
    // Lets the C library work out whether summer time applies on that day.
    local.tm_isdst = -1;
    std::time_t tt = ::mktime(&local);
    if (tt == static_cast<std::time_t>(-1)) return std::nullopt;
    // mktime normalises 2025-02-30 into March; a real date comes back unchanged.
    if (local.tm_year != y - 1900 || local.tm_mon != m - 1 || local.tm_mday != d) return std::nullopt;
    return Clock::from_time_t(tt);
}

}  // namespace velmor::wire
