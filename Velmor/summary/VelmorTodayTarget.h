#pragma once
// Which runner-written page: the Today page (".summary/today.md") or one task's story page
// (".summary/task-<id>.md").

#include <optional>
#include <string>

namespace velmor {

struct VelmorTodayTarget {
    // Empty for the Today page.
    std::optional<std::string> task;

    static VelmorTodayTarget day() { return {}; }
    static VelmorTodayTarget forTask(std::string id) { return {std::move(id)}; }
    bool isDay() const { return !task.has_value(); }
    // "day" or the task id, for log lines.
    std::string name() const { return task ? *task : "day"; }

    // A task id comes from the runner's summary and becomes a file name and a runner word: only
    // letters, digits, ".", "_" and "-", starting with a letter or digit, at most 80 characters.
    static bool validTaskId(const std::string& id);
    // The page's path below the data folder; none for a task id that is not valid.
    std::optional<std::string> path() const;

    bool operator==(const VelmorTodayTarget&) const = default;
    bool operator<(const VelmorTodayTarget& o) const { return task < o.task; }
};

}  // namespace velmor
