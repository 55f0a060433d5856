/*
 * Turns session log text into records, and those records, scheduled jobs, day-line points and
 * meetings into one list of events, newest first, along with the short sentences around it. The
 * path runs from records() through finishedToday() to historyOf(); history() only joins the last
 * two, so a caller that already holds the finished map enters at historyOf(). Questions about days
 * go through local(), so a day is a calendar day and not a span of 24 hours. Input that can't be
 * read is dropped without a report: a bad log line gives no record, a bad clock text no event.
 */
#include "Velmor/todayview/VelmorTodayHomeData.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <ctime>

#include <nlohmann/json.hpp>
#include "Velmor/summary/VelmorToday.h"

#include "shared/json/WireJson.h"

namespace velmor {

namespace {

// Indexed by tm_mon, which counts from 0. The names are full because weekday() prints them whole,
// while next() cuts them to three letters.
constexpr const char* kMonths[] = {"January", "February", "March",     "April",   "May",      "June",
                                   "July",    "August",   "September", "October", "November", "December"};
// Indexed by tm_wday, where Sunday is 0, so the order must stay as it is.
constexpr const char* kDays[] = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                 "Thursday", "Friday", "Saturday"};

// Rounds down and not toward zero, so a moment before 1970 such as -0.5 falls in second -1, the
// second it belongs to.
std::tm local(double t) {
    const std::time_t s = static_cast<std::time_t>(std::floor(t));
    std::tm tm{};
    ::localtime_r(&s, &tm);
    return tm;
}

std::string two(int n) {
    return (n < 10 ? "0" : "") + std::to_string(n);
}

double seconds(VelmorToday::Time t) {
    return std::chrono::duration<double>(t.time_since_epoch()).count();
}

// Reads a whole piece as a number or gives none: "30 pm" fails because characters are left over,
// and a value too large for long fails too. from_chars accepts a minus but no plus, so one leading
// plus is taken off first. Negative values pass here and are refused by the range check in time().
std::optional<long> number(std::string_view piece) {
    if (!piece.empty() && piece[0] == '+') piece.remove_prefix(1);
    long v = 0;
    const auto r = std::from_chars(piece.data(), piece.data() + piece.size(), v);
    if (piece.empty() || r.ec != std::errc() || r.ptr != piece.data() + piece.size()) return std::nullopt;
    return v;
}

// The same calendar day one day on, at its start.
double dayAfter(double t) {
    std::tm tm = local(t);
    // May step past the end of the month: 31 January becomes day 32, which mktime carries over to
    // 1 February.
    tm.tm_mday += 1;
    // Noon lies well away from the night hours when clocks usually change, so the result stays
    // inside the intended day.
    tm.tm_hour = 12;
    tm.tm_min = tm.tm_sec = 0;
    // Lets mktime work out whether summer time holds on the new day, where the value copied from t
    // may no longer fit.
    tm.tm_isdst = -1;
    return static_cast<double>(::mktime(&tm));
}

}  // namespace

// Keeps the order of the log, which finishedToday() relies on to settle equal ends. A line needs a
// text session, a text state and a numeric end; one that lacks these is skipped by itself and the
// lines after it are still read. A last line without a newline counts as well.
std::vector<VelmorSessionRecord> VelmorTodayHomeData::records(std::string_view log) {
    std::vector<VelmorSessionRecord> out;
    std::size_t at = 0;
    while (at < log.size()) {
        std::size_t eol = log.find('\n', at);
        if (eol == std::string_view::npos) eol = log.size();
        const std::string_view piece = log.substr(at, eol - at);
        at = eol + 1;
        if (piece.empty()) continue;
        auto parsed = wire::parseObject(piece);
        if (!parsed) continue;
        const nlohmann::json& o = parsed.value();
        const auto session = o.find("session");
        if (session == o.end() || !session->is_string()) continue;
        const auto state = o.find("state");
        if (state == o.end() || !state->is_string()) continue;
        const auto end = o.find("end");
        if (end == o.end() || !end->is_number()) continue;
        VelmorSessionRecord r;
        r.session = session->get<std::string>();
        r.state = state->get<std::string>();
        r.end = end->get<double>();
        // The title is optional, and a record without one is still kept.
        if (const auto title = o.find("title"); title != o.end() && title->is_string()) {
            r.title = title->get<std::string>();
        }
        out.push_back(std::move(r));
    }
    return out;
}

// The year is compared too, since day 62 of one year would otherwise match day 62 of the next.
bool VelmorTodayHomeData::sameDay(double a, double b) {
    const std::tm x = local(a), y = local(b);
    return x.tm_year == y.tm_year && x.tm_yday == y.tm_yday;
}

std::map<std::string, VelmorSessionRecord> VelmorTodayHomeData::finishedToday(
    const std::vector<VelmorSessionRecord>& records, double now) {
    std::map<std::string, VelmorSessionRecord> out;
    for (const auto& r : records) {
        // Other states are passed over and don't cancel an earlier end, so a session that has
        // started again still shows the turn it finished today.
        if (r.state != "finished" && r.state != "failed") continue;
        if (!sameDay(r.end, now)) continue;
        auto it = out.find(r.session);
        if (it == out.end()) {
            out.emplace(r.session, r);
        } else if (it->second.end <= r.end) {
            // The latest end wins whatever the order of the lines. Of two equal ends the line
            // further down wins, and the model's add() compares the same way so that both routes
            // give the same map.
            it->second = r;
        }
    }
    return out;
}

std::optional<double> VelmorTodayHomeData::lastRun(const std::string& text) {
    if (auto t = VelmorToday::internetTime(text)) return seconds(*t);
    // "yyyy-MM-ddTHH:mm" and a zone: read with seconds 00.
    if (text.size() > 16 && text[13] == ':' && text[16] != ':') {
        // "2025-03-04T09:30Z" has its first colon at 13 and the zone at 16, so it is tried again
        // as "2025-03-04T09:30:00Z". The length test also guards the look at position 16.
        if (auto t = VelmorToday::internetTime(text.substr(0, 16) + ":00" + text.substr(16)))
            return seconds(*t);
    }
    return std::nullopt;
}

std::vector<VelmorHomeEvent> VelmorTodayHomeData::history(const std::vector<VelmorSessionRecord>& records,
                                                          const std::map<std::string, std::string>& names,
                                                          const std::map<std::string, std::string>& lines,
                                                          const std::vector<VelmorScheduledJob>& jobs,
                                                          const std::vector<VelmorTodayWords::Point>& dayLine,
                                                          double now, std::size_t limit,
                                                          const std::vector<VelmorHomeMeeting>& meetings) {
    return historyOf(finishedToday(records, now), names, lines, jobs, dayLine, now, limit, meetings);
}

// Gathers from four sources, each with its own rule for what belongs to now's day, then sorts and
// cuts. The order of the loops matters, because it decides how events of the same moment are
// listed.
std::vector<VelmorHomeEvent> VelmorTodayHomeData::historyOf(
    const std::map<std::string, VelmorSessionRecord>& finished,
    const std::map<std::string, std::string>& names, const std::map<std::string, std::string>& lines,
    const std::vector<VelmorScheduledJob>& jobs, const std::vector<VelmorTodayWords::Point>& dayLine,
    double now, std::size_t limit, const std::vector<VelmorHomeMeeting>& meetings) {
    std::vector<VelmorHomeEvent> out;
    for (const auto& [id, r] : finished) {
        const auto named = names.find(id);
        const bool failed = r.state == "failed";
        // A name given for the id goes before the title that was written to the log.
        std::string text = (named != names.end() ? named->second : r.title) + " " +
                           (failed ? "stopped on an error" : "finished");
        if (const auto line = lines.find(id); line != lines.end() && !line->second.empty()) {
            text += ": " + line->second;
        }
        out.push_back({r.end, std::move(text), VelmorHomeEvent::Tag::ClaudeCode,
                       failed ? VelmorAliveState::Failed : VelmorAliveState::Done, id});
    }
    for (const auto& job : jobs) {
        if (!job.lastRun) continue;
        const auto ran = lastRun(*job.lastRun);
        // A run stamped later than now is left out, as is one from another day.
        if (!ran || !sameDay(*ran, now) || *ran > now) continue;
        if (job.isReminder()) {
            out.push_back({*ran, job.plainName(), VelmorHomeEvent::Tag::Reminder, std::nullopt});
            continue;
        }
        // A job without an exit value is told as having run; only a value other than 0 makes it a
        // failure.
        const bool failed = job.exit && *job.exit != 0;
        out.push_back({*ran, job.plainName() + (failed ? " did not finish" : " ran"),
                       VelmorHomeEvent::Tag::Scheduled,
                       failed ? std::optional(VelmorAliveState::Failed) : std::nullopt});
    }
    for (const auto& point : dayLine) {
        const auto at = time(point.time, now);
        // A point carries hours and minutes only, so it gets a minute's grace. At 14:30:20 a point
        // of 14:31 is 40 seconds ahead and shows, while one of 14:32 is 100 seconds ahead and
        // waits.
        if (!at || *at > now + 60) continue;
        out.push_back({*at, point.caption, VelmorHomeEvent::Tag::Velmor, std::nullopt});
    }
    for (const auto& meeting : meetings) {
        // Both tests are needed: at 23:30 a meeting at 00:15 is within the hour but belongs to
        // tomorrow. Meetings that have already begun stay listed for the rest of the day.
        if (!sameDay(meeting.start, now) || meeting.start > now + kMeetingAhead) continue;
        out.push_back({meeting.start, meeting.title, VelmorHomeEvent::Tag::Calendar, std::nullopt});
    }
    // Stable, so events of equal time keep the order they were added in: sessions, jobs, day line,
    // meetings. Without that, their rows could swap places between redraws.
    std::stable_sort(out.begin(), out.end(),
                     [](const VelmorHomeEvent& a, const VelmorHomeEvent& b) { return a.time > b.time; });
    // Cut only after sorting, so that the oldest events are the ones that go.
    if (out.size() > limit) out.resize(limit);
    return out;
}

std::optional<double> VelmorTodayHomeData::time(const std::string& clock, double day) {
    std::vector<long> numbers;
    std::size_t at = 0;
    while (at <= clock.size()) {
        std::size_t colon = clock.find(':', at);
        if (colon == std::string::npos) colon = clock.size();
        if (colon > at) {
            if (auto n = number(std::string_view(clock).substr(at, colon - at))) numbers.push_back(*n);
        }
        at = colon + 1;
    }
    // "9:30:00" is refused for its three numbers, and "9:30 pm" because "30 pm" is no number and
    // leaves just one.
    if (numbers.size() != 2 || numbers[0] < 0 || numbers[0] > 23 || numbers[1] < 0 || numbers[1] > 59) {
        return std::nullopt;
    }
    std::tm tm = local(day);
    tm.tm_hour = static_cast<int>(numbers[0]);
    tm.tm_min = static_cast<int>(numbers[1]);
    tm.tm_sec = 0;
    tm.tm_isdst = -1;
    const std::time_t t = ::mktime(&tm);
    if (t == static_cast<std::time_t>(-1)) return std::nullopt;
    return static_cast<double>(t);
}

// The hours before five still count as evening: 04:59 gives "Good evening" and 05:00 "Good
// morning". Afternoon runs from 12:00 to 16:59.
std::string VelmorTodayHomeData::greeting(const std::optional<std::string>& name, double now) {
    const int hour = local(now).tm_hour;
    std::string out = hour < 5    ? "Good evening"
                      : hour < 12 ? "Good morning"
                      : hour < 17 ? "Good afternoon"
                                  : "Good evening";
    if (name) {
        const char* space = " \t\r\n\v\f";
        const std::size_t a = name->find_first_not_of(space);
        // Spaces around the name are trimmed, and a name of nothing but spaces adds no comma.
        if (a != std::string::npos) out += ", " + name->substr(a, name->find_last_not_of(space) - a + 1);
    }
    return out;
}

std::string VelmorTodayHomeData::hhmm(double t) {
    const std::tm tm = local(t);
    return two(tm.tm_hour) + ":" + two(tm.tm_min);
}

// Gives "Backup at 09:30" for today, "Backup tomorrow at 09:30" for the day after, and otherwise
// "Backup on Thu 6 Mar at 09:30". A moment on a past day takes the dated form too.
std::string VelmorTodayHomeData::next(const std::string& name, double at, double now) {
    const std::string clock = hhmm(at);
    if (sameDay(at, now)) return name + " at " + clock;
    // Adding 86400 seconds would not do: on a day of 25 hours, 00:30 plus that many seconds is
    // 23:30 of the same day.
    if (sameDay(at, dayAfter(now))) return name + " tomorrow at " + clock;
    const std::tm tm = local(at);
    return name + " on " + std::string(kDays[tm.tm_wday]).substr(0, 3) + " " + std::to_string(tm.tm_mday) +
           " " + std::string(kMonths[tm.tm_mon]).substr(0, 3) + " at " + clock;
}

std::string VelmorTodayHomeData::weekday(double t) {
    const std::tm tm = local(t);
    return std::string(kDays[tm.tm_wday]) + " " + std::to_string(tm.tm_mday) + " " + kMonths[tm.tm_mon];
}

}  // namespace velmor
