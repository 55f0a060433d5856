#pragma once
// One scheduled job as the runner lists it ("scheduled list --json"). A plain value: the
// application never changes it; changes go through the runner and come back in the next read.
// Any thread.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace velmor {

struct VelmorScheduledJob {
    // One calendar time of jobs.json: "Month", "Day", "Weekday" (0 or 7 is Sunday), "Hour",
    // "Minute"; a field left out matches every value.
    using CalendarEntry = std::map<std::string, std::int64_t>;

    std::string name;
    std::string description;
    std::optional<bool> on;
    std::optional<std::string> source;  // "user" for a job the person added
    std::string when;
    std::string runs;  // "remind" and "skill" are read specially
    std::optional<std::string> usesModel;
    std::optional<std::string> lastRun;  // a date-time text
    std::optional<std::int64_t> exit;
    std::optional<std::int64_t> seconds;
    std::optional<double> costUsd;
    std::optional<std::string> note;
    std::optional<std::vector<CalendarEntry>> calendar;
    std::optional<std::int64_t> interval;
    std::optional<std::string> at;  // a one-shot job's date-time text
    std::optional<bool> done;
    std::optional<std::string> text;
    std::optional<std::string> title;
    std::optional<std::string> then;

    bool operator==(const VelmorScheduledJob&) const = default;

    bool isOn() const { return on.value_or(false); }
    bool isReminder() const { return runs == "remind"; }

    // The name and description shown for the job.
    std::string plainName() const;
    std::string plainDescription() const;
    // The runner's schedule text without its technical asides.
    static std::string plainWhen(const std::string& when);

    static const std::map<std::string, std::string>& names();
    static const std::map<std::string, std::string>& descriptions();
};

}  // namespace velmor
