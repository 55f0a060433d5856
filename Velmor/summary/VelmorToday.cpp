/*
 * Reads dates and page head lines strictly, and turns states, moments and durations into short
 * words. `head` splits off a comment on the first line and passes its values to `writtenTime` and
 * `internetTime`, which share the digit and calendar checks and return nothing for malformed text.
 * The event helpers compare such a moment with the recent events of a summary.
 */
#include "Velmor/summary/VelmorToday.h"

#include <cmath>
#include <ctime>
#include <vector>

#include <unicode/uchar.h>

#include "Velmor/summary/VelmorDay.h"
#include "shared/text/UnicodeText.h"
#include "shared/time/DateFormat.h"

namespace velmor {
namespace {

using namespace std::chrono_literals;

// Accepts exactly `n` ASCII digits, with no sign or space, so "05" gives 5. The -1 for short or
// other text lies outside the ranges the callers check, which lets them test all fields together
// afterwards.
int digits(std::string_view s, std::size_t from, std::size_t n) {
    if (from + n > s.size()) return -1;
    int v = 0;
    for (std::size_t i = from; i < from + n; ++i) {
        if (s[i] < '0' || s[i] > '9') return -1;
        v = v * 10 + (s[i] - '0');
    }
    return v;
}

// Days since 1970-01-01 of a proleptic Gregorian date.
long daysFromCivil(int y, int m, int d) {
    // January and February count as the end of the previous year, which puts the leap day last.
    // 1970-01-01 becomes year 1969 with day 306 counted from 1 March, and the sum below comes to
    // 0.
    y -= m <= 2;
    // Division truncates toward zero, so negative years are shifted first to round down: year -1
    // belongs to era -1, as its year 399.
    const long era = (y >= 0 ? y : y - 399) / 400;
    const long yoe = y - era * 400;
    const long doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const long doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

// Also catches the -1 that `digits` returns for a bad field. 2024-02-29 passes, while 1900-02-29
// fails because 1900 divides by 100 but not by 400.
bool realDay(int y, int m, int d) {
    static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (y < 0 || m < 1 || m > 12 || d < 1) return false;
    const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
    return d <= kDays[m - 1] + (m == 2 && leap ? 1 : 0);
}

// Trims spaces and tabs and the other space separators, not line breaks.
std::string trimHorizontal(const std::string& line) {
    // Works on code points, since a space separator such as the no-break space takes several bytes
    // in UTF-8.
    const icu::UnicodeString s = text::fromUtf8(line);
    int32_t start = 0;
    int32_t end = s.length();
    auto blank = [](UChar32 c) { return c == '\t' || u_charType(c) == U_SPACE_SEPARATOR; };
    while (start < end && blank(s.char32At(start))) start = s.moveIndex32(start, 1);
    while (end > start && blank(s.char32At(s.moveIndex32(end, -1)))) end = s.moveIndex32(end, -1);
    return text::toUtf8(icu::UnicodeString(s, start, end - start));
}

std::string lower(std::string s) {
    // The cast matters: `tolower` is undefined for the negative values a plain char can hold.
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

bool startsWith(const std::string& s, std::string_view p) {
    return s.rfind(p, 0) == 0;
}

}  // namespace

std::optional<VelmorToday::Time> VelmorToday::internetTime(std::string_view s) {
    // yyyy-MM-ddTHH:mm:ss then Z or ±hh:mm; nothing else.
    if (s.size() < 20 || s[4] != '-' || s[7] != '-' || (s[10] != 'T' && s[10] != 't') || s[13] != ':' ||
        s[16] != ':') {
        return std::nullopt;
    }
    const int y = digits(s, 0, 4), mo = digits(s, 5, 2), d = digits(s, 8, 2);
    const int h = digits(s, 11, 2), mi = digits(s, 14, 2), sec = digits(s, 17, 2);
    if (!realDay(y, mo, d) || h < 0 || h > 23 || mi < 0 || mi > 59 || sec < 0 || sec > 60)
        return std::nullopt;
    long offset = 0;
    const std::string_view zone = s.substr(19);
    if (zone == "Z" || zone == "z") {
        offset = 0;
    } else if (zone.size() == 6 && (zone[0] == '+' || zone[0] == '-') && zone[3] == ':') {
        const int oh = digits(zone, 1, 2), om = digits(zone, 4, 2);
        if (oh < 0 || oh > 23 || om < 0 || om > 59) return std::nullopt;
        // The offset is how far local time runs ahead of UTC, so it is subtracted below:
        // 12:00:00+02:00 gives 7200 and ends as 10:00 UTC.
        offset = (zone[0] == '+' ? 1 : -1) * (oh * 3600L + om * 60L);
    } else {
        return std::nullopt;
    }
    // A leap second, written as 60, counts as second 59, so it stays within its own minute.
    const long long secs =
        daysFromCivil(y, mo, d) * 86400LL + h * 3600LL + mi * 60LL + std::min(sec, 59) - offset;
    return Time(std::chrono::seconds(secs));
}

std::optional<VelmorToday::Time> VelmorToday::writtenTime(std::string_view s) {
    if (s.size() != 16 || s[2] != ':' || s[5] != ' ') return std::nullopt;
    const int h = digits(s, 0, 2), mi = digits(s, 3, 2);
    if (h < 0 || h > 23 || mi < 0 || mi > 59) return std::nullopt;
    const std::string_view day = s.substr(6);
    if (day[4] != '-' || day[7] != '-') return std::nullopt;
    const int y = digits(day, 0, 4), mo = digits(day, 5, 2), d = digits(day, 8, 2);
    if (!realDay(y, mo, d)) return std::nullopt;
    std::tm local{};
    local.tm_year = y - 1900;
    local.tm_mon = mo - 1;
    local.tm_mday = d;
    local.tm_hour = h;
    local.tm_min = mi;
    // Lets `mktime` decide whether daylight saving time applies on that date; a fixed 0 would
    // shift summer times by an hour.
    local.tm_isdst = -1;
    const std::time_t t = ::mktime(&local);
    if (t == static_cast<std::time_t>(-1)) return std::nullopt;
    return std::chrono::system_clock::from_time_t(t);
}

VelmorToday::Head VelmorToday::head(const std::string& text) {
    const std::size_t eol = text.find('\n');
    const std::string first = trimHorizontal(text.substr(0, eol));
    // Without a complete one-line comment at the top, the whole text is the body and both times
    // stay empty.
    if (!startsWith(first, "<!--") || first.size() < 3 || first.compare(first.size() - 3, 3, "-->") != 0) {
        return {std::nullopt, std::nullopt, text};
    }
    Head h;
    h.body = eol == std::string::npos ? std::string() : text.substr(eol + 1);
    // The markers take 4 and 3 characters. "<!-->" passes the test above with only 5, so without
    // this check the unsigned length would wrap around.
    const std::string inner = first.size() < 7 ? std::string() : first.substr(4, first.size() - 7);
    std::vector<std::string> words;
    std::size_t at = 0;
    while (at <= inner.size()) {
        std::size_t sp = inner.find(' ', at);
        if (sp == std::string::npos) sp = inner.size();
        // Runs of spaces yield no empty words, so the value lookups below can count positions.
        if (sp > at) words.push_back(inner.substr(at, sp - at));
        at = sp + 1;
    }
    bool sawWritten = false;
    bool sawGenerated = false;
    for (std::size_t i = 0; i < words.size(); ++i) {
        // Only the first occurrence of each keyword counts, even when its value is cut short or
        // does not parse; the time then stays empty.
        if (words[i] == "written" && !sawWritten) {
            sawWritten = true;
            if (i + 2 < words.size()) h.written = writtenTime(words[i + 1] + " " + words[i + 2]);
        } else if (words[i] == "generated_at" && !sawGenerated) {
            sawGenerated = true;
            if (i + 1 < words.size()) h.generatedAt = internetTime(words[i + 1]);
        }
    }
    return h;
}

// The order decides when several words match. Prefixes win over words found anywhere, so "done,
// tests pass" is Done and "ready to commit" is Ready; "test before commit" is Test because that
// search comes first.
VelmorToday::Chip VelmorToday::chip(const std::optional<std::string>& state) {
    const std::string s = lower(state.value_or(std::string()));
    if (s.empty()) return Chip::Unknown;
    if (startsWith(s, "running")) return Chip::Running;
    if (startsWith(s, "done")) return Chip::Done;
    if (startsWith(s, "parked")) return Chip::Parked;
    if (startsWith(s, "ready")) return Chip::Ready;
    if (s.find("test") != std::string::npos) return Chip::Test;
    if (s.find("commit") != std::string::npos) return Chip::Commit;
    // "decision" too: a state "needs a decision" waits on the user's word.
    if (s.find("word") != std::string::npos || s.find("decide") != std::string::npos ||
        s.find("decision") != std::string::npos) {
        return Chip::Word;
    }
    return Chip::Unknown;
}

std::string VelmorToday::clock(Time t, Time now) {
    const std::string time = formatDate(t, "HH:mm", "en_US_POSIX");
    const int days = VelmorDay::between(t, now);
    if (days == 0) return time;
    if (days == 1) return "yesterday " + time;
    return formatDate(t, "MMM d", "en_US_POSIX") + " " + time;
}

std::string VelmorToday::span(double seconds) {
    // Cuts off part minutes, so 59 s is still "under a minute" and 3900 s gives 65 minutes, shown
    // as "1 h 5 min".
    const long long minutes = static_cast<long long>(seconds / 60.0);
    if (minutes < 1) return "under a minute";
    if (minutes < 60) return std::to_string(minutes) + " min";
    if (minutes < 1440) {
        const long long hours = minutes / 60;
        const long long rest = minutes % 60;
        // From ten hours on the minutes are dropped: 659 minutes read "10 h".
        if (rest == 0 || minutes >= 600) return std::to_string(hours) + " h";
        return std::to_string(hours) + " h " + std::to_string(rest) + " min";
    }
    // Days are rounded, unlike hours: 2159 minutes give "1 day" and 2160, exactly one and a half,
    // give "2 days".
    const long long days = std::llround(static_cast<double>(minutes) / 1440.0);
    return days == 1 ? "1 day" : std::to_string(days) + " days";
}

// Missing parts stay as empty fields between the bars, so the remaining parts keep their
// positions. `VelmorTodayModel` remembers these keys to act once per report.
std::string VelmorToday::key(const VelmorSummary::Event& e) {
    const std::string when = e.at ? *e.at : e.date.value_or(std::string());
    const auto part = [&e](std::optional<std::string> VelmorSummary::Source::*field) {
        return e.source ? ((*e.source).*field).value_or(std::string()) : std::string();
    };
    return when + "|" + e.kind + "|" + e.line + "|" + part(&VelmorSummary::Source::repo) + "|" +
           part(&VelmorSummary::Source::commit) + "|" + part(&VelmorSummary::Source::path);
}

int VelmorToday::newer(const VelmorSummary& summary, const std::optional<Time>& than) {
    if (!than || !summary.recent) return 0;
    // A written time carries whole minutes only, so an event up to 59 s after it may still precede
    // the page. A page marked 09:05 counts events from 09:06:00 on.
    const Time cut = *than + 60s;
    int n = 0;
    for (const auto& e : *summary.recent) {
        // An event without a readable moment is not counted; its plain date is not used instead.
        const auto at = e.at ? internetTime(*e.at) : std::nullopt;
        if (at && *at >= cut) ++n;
    }
    return n;
}

std::optional<VelmorSummary::Event> VelmorToday::reportAfter(const VelmorSummary& summary,
                                                             const std::optional<Time>& written) {
    if (!written || !summary.recent) return std::nullopt;
    const Time cut = *written + 60s;
    // Takes the first match in the summary's own order, which need not be the latest report.
    for (const auto& e : *summary.recent) {
        if (e.kind != "report-landed") continue;
        const auto at = e.at ? internetTime(*e.at) : std::nullopt;
        if (at && *at >= cut) return e;
    }
    return std::nullopt;
}

}  // namespace velmor
