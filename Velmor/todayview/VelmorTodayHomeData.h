#pragma once
// What the Today home says, without drawing: the session log's lines, the sessions finished
// today, the day's history from sessions, scheduled runs, the Today words' day line and the
// calendar's meetings, the
// greeting and the line about what runs next. Pure: the present moment is always an argument.
// Days are calendar days in the machine's time zone. Any thread.

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Velmor/schedule/VelmorScheduledJob.h"
#include "Velmor/summary/VelmorTodayWords.h"
#include "Velmor/todayview/VelmorHomeEvent.h"
#include "Velmor/todayview/VelmorSessionRecord.h"

namespace velmor {

class VelmorTodayHomeData {
public:
    // Moments are seconds since 1970.
    static std::vector<VelmorSessionRecord> records(std::string_view log);
    // One record per session id: its latest finished or failed turn of now's day.
    static std::map<std::string, VelmorSessionRecord> finishedToday(
        const std::vector<VelmorSessionRecord>& records, double now);
    static std::vector<VelmorHomeEvent> history(const std::vector<VelmorSessionRecord>& records,
                                                const std::map<std::string, std::string>& names,
                                                const std::map<std::string, std::string>& lines,
                                                const std::vector<VelmorScheduledJob>& jobs,
                                                const std::vector<VelmorTodayWords::Point>& dayLine,
                                                double now, std::size_t limit,
                                                const std::vector<VelmorHomeMeeting>& meetings = {});
    // The same from the sessions finished today as finishedToday gives them, so that a caller
    // that keeps them up to date pays nothing for the records behind them.
    static std::vector<VelmorHomeEvent> historyOf(const std::map<std::string, VelmorSessionRecord>& finished,
                                                  const std::map<std::string, std::string>& names,
                                                  const std::map<std::string, std::string>& lines,
                                                  const std::vector<VelmorScheduledJob>& jobs,
                                                  const std::vector<VelmorTodayWords::Point>& dayLine,
                                                  double now, std::size_t limit,
                                                  const std::vector<VelmorHomeMeeting>& meetings = {});
    // How far ahead a meeting already shows: the person sees what comes next before it starts.
    static constexpr double kMeetingAhead = 3600;
    // "9:30" on the day of `day`; none for anything but two numbers, hour 0-23 and minute 0-59.
    static std::optional<double> time(const std::string& clock, double day);
    static std::string greeting(const std::optional<std::string>& name, double now);
    static std::string next(const std::string& name, double at, double now);
    // "Tuesday 4 March", in English whatever the user's language.
    static std::string weekday(double t);
    // "HH:mm" in local time.
    static std::string hhmm(double t);
    static bool sameDay(double a, double b);
    // A job's last run: a full internet date-time, else one without seconds.
    static std::optional<double> lastRun(const std::string& text);
};

}  // namespace velmor
