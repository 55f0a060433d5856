/*
 * Turns times into day keys, keys into titles, and entry ids and internet date-times into days and
 * times. Key reading and writing goes to the wire helpers; dayBefore and dayTitle build on that,
 * while dayOf and internetTime scan their input by hand. Input that cannot be read gives nothing,
 * or, for a title, the key itself. No state is kept between calls.
 */
#include "Velmor/chat/VelmorDayKeys.h"

#include <unicode/uchar.h>

#include <cstdio>
#include <vector>

#include "shared/text/UnicodeText.h"
#include "shared/time/DateFormat.h"
#include "shared/time/WireDate.h"

namespace velmor::VelmorDayKeys {

std::string dayKey(TimePoint t) {
    return wire::dayKey(t);
}

std::optional<TimePoint> date(std::string_view key) {
    return wire::parseDayKey(key);
}

// Works on calendar days instead of subtracting 24 hours, so a day of 23 or 25 hours cannot skip
// or repeat a key: "2026-03-01" gives "2026-02-28". The date check comes first because the cuts
// below rely on fixed positions.
std::optional<std::string> dayBefore(std::string_view key) {
    if (!date(key)) return std::nullopt;
    using namespace std::chrono;
    const int y = std::stoi(std::string(key.substr(0, 4)));
    const unsigned m = unsigned(std::stoi(std::string(key.substr(5, 2))));
    const unsigned d = unsigned(std::stoi(std::string(key.substr(8, 2))));
    const sys_days day = year_month_day{year{y}, month{m}, std::chrono::day{d}};
    const year_month_day before{day - days{1}};
    char out[16];
    std::snprintf(out, sizeof out, "%04d-%02u-%02u", int(before.year()), unsigned(before.month()),
                  unsigned(before.day()));
    return std::string(out);
}

std::string dayTitle(std::string_view key, TimePoint today) {
    const auto todayKey = dayKey(today);
    if (key == todayKey) return "Today";
    if (auto before = dayBefore(todayKey); before && key == *before) return "Yesterday";
    auto parsed = date(key);
    if (!parsed) return std::string(key);
    // Noon of that day, so a summer-time change cannot move the weekday.
    return formatDate(*parsed + std::chrono::hours(12), "EEEE d MMMM", "en_US_POSIX");
}

// Splits the id at dashes and skips empty pieces, so "m--20260301-x" reads like "m-20260301-x" and
// gives "2026-03-01". Only the "m" and the eight number characters are checked, not whether that
// month and day exist.
std::optional<std::string> dayOf(std::string_view id) {
    std::vector<std::string_view> pieces;
    std::size_t start = 0;
    while (start <= id.size()) {
        auto dash = id.find('-', start);
        auto piece = id.substr(start, dash == std::string_view::npos ? std::string_view::npos : dash - start);
        if (!piece.empty()) pieces.push_back(piece);
        if (dash == std::string_view::npos) break;
        start = dash + 1;
    }
    if (pieces.size() < 2 || pieces[0] != "m") return std::nullopt;
    const auto u = text::fromUtf8(pieces[1]);
    if (u.countChar32() != 8) return std::nullopt;
    std::string digits;
    // Steps by code point, since a digit outside the basic plane takes two UTF-16 units and must
    // count once.
    for (int32_t i = 0; i < u.length(); i = u.moveIndex32(i, 1)) {
        const UChar32 c = u.char32At(i);
        if (!text::isNumber(c)) return std::nullopt;
        digits += text::toUtf8(icu::UnicodeString(c));
    }
    // Eight numbers, perhaps not ASCII; cut by characters.
    const auto d = text::fromUtf8(digits);
    auto part = [&](int32_t from, int32_t count) {
        icu::UnicodeString s;
        d.extract(d.moveIndex32(0, from),
                  d.moveIndex32(d.moveIndex32(0, from), count) - d.moveIndex32(0, from), s);
        return text::toUtf8(s);
    };
    return part(0, 4) + "-" + part(4, 2) + "-" + part(6, 2);
}

std::optional<TimePoint> internetTime(std::string_view s) {
    // Reads exactly n ASCII digits and checks the bounds itself, so it may be called with a
    // position past the end.
    auto digits = [&](std::size_t at, std::size_t n, int& out) {
        if (at + n > s.size()) return false;
        out = 0;
        for (std::size_t i = at; i < at + n; ++i) {
            if (s[i] < '0' || s[i] > '9') return false;
            out = out * 10 + (s[i] - '0');
        }
        return true;
    };
    int y, mo, d, h, mi, se;
    // The shortest valid form has 20 characters. The length test stands before the direct
    // indexing, which keeps s[4] to s[16] in range.
    if (!digits(0, 4, y) || s.size() < 20 || s[4] != '-' || !digits(5, 2, mo) || s[7] != '-' ||
        !digits(8, 2, d) || (s[10] != 'T' && s[10] != 't') || !digits(11, 2, h) || s[13] != ':' ||
        !digits(14, 2, mi) || s[16] != ':' || !digits(17, 2, se)) {
        return std::nullopt;
    }
    std::size_t at = 19;
    double fraction = 0;
    if (at < s.size() && s[at] == '.') {
        double scale = 0.1;
        ++at;
        const auto first = at;
        while (at < s.size() && s[at] >= '0' && s[at] <= '9') {
            fraction += (s[at] - '0') * scale;
            scale /= 10;
            ++at;
        }
        // A point must be followed by at least one digit.
        if (at == first) return std::nullopt;
    }
    int offset = 0;
    if (at < s.size() && (s[at] == 'Z' || s[at] == 'z')) {
        ++at;
    } else if (at < s.size() && (s[at] == '+' || s[at] == '-')) {
        int oh, om;
        if (!digits(at + 1, 2, oh) || at + 3 >= s.size() || s[at + 3] != ':' || !digits(at + 4, 2, om))
            return std::nullopt;
        // Offset in seconds: "+02:00" gives 7200, "-05:30" gives -19800.
        offset = (oh * 60 + om) * 60 * (s[at] == '-' ? -1 : 1);
        at += 6;
    } else {
        return std::nullopt;
    }
    if (at != s.size()) return std::nullopt;
    using namespace std::chrono;
    const year_month_day ymd{year{y}, month{unsigned(mo)}, day{unsigned(d)}};
    // Second 60 is let through for leap seconds; the sum below carries it into the next minute.
    if (!ymd.ok() || h > 23 || mi > 59 || se > 60) return std::nullopt;
    // The offset is subtracted to reach UTC: 09:30 at "+02:00" becomes 07:30.
    const auto t = sys_days(ymd) + hours(h) + minutes(mi) + seconds(se) - seconds(offset);
    return time_point_cast<system_clock::duration>(t) +
           duration_cast<system_clock::duration>(duration<double>(fraction));
}

}  // namespace velmor::VelmorDayKeys
